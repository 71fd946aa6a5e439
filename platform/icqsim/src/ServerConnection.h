// What the server keeps for each connection, shared by the platforms' loops. Only Server's
// own files include this.
#pragma once

#include "Server.h"

#include <array>
#include <cstdint>
#include <deque>
#include <unordered_set>

namespace icqsim {

// The notifications for a subscriber whose transport takes no more for now. Memory stays
// bounded while nothing a handler needs is lost: a notification of state (0, 2-6, and the
// numbers of no known shape) is held once, with its latest argument; number 1 once for each
// UIN it names; every FileReceived in order. They go out in the order they were first held.
class Server::Backlog {
public:
  static constexpr std::size_t kMaxFiles = 65536;
  static constexpr std::size_t kMaxUsers = 65536;
  static constexpr std::size_t kMaxBytes = 16u << 20;

  bool Empty() const { return items_.empty(); }

  // False, leaving the backlog as it was, when holding the notification would pass a bound
  // or its number is not one of 0-255.
  bool Add(int32_t number, icqproto::ArgKind kind, int32_t value, const std::string &text);
  // Encodes the oldest notifications into out until it holds at least limit bytes.
  void Encode(std::vector<uint8_t> &out, std::size_t limit);
  void Clear() { *this = Backlog(); }

  static std::string Bounds();

private:
  struct Item {
    int32_t number;
    icqproto::ArgKind kind;
    int32_t value;
    std::string text;
  };

  static std::size_t Cost(const std::string &text) { return sizeof(Item) + text.size(); }

  std::deque<Item> items_;
  uint64_t first_ = 0; // how many have left the front, which numbers the items
  // For each number held latest-wins, 1 + the number of its item; 0 when none is held.
  std::array<uint64_t, 256> latest_{};
  std::unordered_set<int32_t> users_;
  std::size_t files_ = 0;
  std::size_t bytes_ = 0;
  icqproto::Message message_;
};

struct Server::Connection {
  Link *link = nullptr; // the platform's, until Close
  std::size_t number = 0;
  bool greeted = false;
  icqproto::Role role = icqproto::Role::Calls;
  bool subscribed = false;
  std::bitset<256> numbers;
  std::vector<uint8_t> in;
  std::size_t inStart = 0;
  std::size_t counted = 0; // in's capacity as partialBytes_ counts it
  Clock::time_point lastInput;
  std::vector<uint8_t> out;
  std::size_t outStart = 0;
  // An answer kept by the service, sent from where it is kept; it goes out after out.
  Service::Frames shared;
  std::size_t sharedStart = 0;
  Backlog backlog;
  bool closing = false; // close once out is flushed
  bool dead = false;
  std::size_t rawRequest = 0;
  std::vector<uint8_t> rawReply;

  bool HoldsInput() const { return inStart < in.size(); }
  bool Sending() const { return outStart < out.size() || shared; }
  bool Waiting() const { return Sending() || !backlog.Empty(); }
  // Requests and their answers, one at a time.
  bool Answers() const { return greeted && role != icqproto::Role::Notifications; }
  // An answer is still on its way out, so the next request waits, unread, in the transport.
  bool Held() const { return Answers() && Sending(); }
};

} // namespace icqsim
