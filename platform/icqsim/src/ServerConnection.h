// What the server keeps for each connection, shared by the platforms' loops. Only Server's
// own files include this.
#pragma once

#include "Server.h"

#include <icqproto/Backlog.h>

#include <cstdint>

namespace icqsim {

struct Server::Connection {
  Link *link = nullptr; // the platform's, until Close
  std::size_t number = 0;
  bool greeted = false;
  Clock::time_point opened; // when it was accepted, for the greeting's timeout
  icqproto::Role role = icqproto::Role::Calls;
  uint32_t capabilities = 0; // granted in the Welcome
  uint32_t answering = 0;    // the number of the request being answered
  bool subscribed = false;
  std::bitset<256> numbers;
  std::vector<uint8_t> in;
  std::size_t inStart = 0;
  std::size_t counted = 0; // in's capacity as partialBytes_ counts it
  Clock::time_point lastInput;
  std::vector<uint8_t> out;
  std::size_t outStart = 0;
  icqproto::Backlog backlog;
  bool closing = false; // close once out is flushed
  bool dead = false;

  bool HoldsInput() const { return inStart < in.size(); }
  bool Sending() const { return outStart < out.size(); }
  bool Waiting() const { return Sending() || !backlog.Empty(); }
  // Requests and their answers, one at a time.
  bool Answers() const { return greeted && role == icqproto::Role::Calls; }
  // An answer is still on its way out, so the next request waits, unread, in the transport.
  bool Held() const { return Answers() && Sending(); }
};

} // namespace icqsim
