// What the server keeps for each connection, shared by the platforms' loops. Only Server's
// own files include this.
#pragma once

#include "Server.h"

#include <icqproto/Session.h>

#include <memory>

namespace icqsim {

struct Server::Connection {
  Link *link = nullptr; // the platform's, until Close
  std::size_t number = 0;
  // What the protocol makes of the connection; handed over with it to a thread of its own.
  std::unique_ptr<icqproto::Session> session;
  bool greeted = false; // as the server last saw its session
  bool dead = false;

  bool HoldsInput() const { return session && session->HoldsInput(); }
  bool Waiting() const { return session && session->Waiting(); }
  // Its transport is not read now: an answer is on its way out, or it has ended.
  bool Held() const { return !session || !session->Reading(); }
};

} // namespace icqsim
