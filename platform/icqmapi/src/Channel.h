// One connection of the library to the simulated client: connect and handshake, then whole
// frames out and in, each step bounded by a deadline.
#pragma once

#include <icqproto/Message.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace icqmapi {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Wait without end: only for the notification reader, which another thread wakes with
// Shutdown.
inline constexpr Deadline kNoDeadline = Deadline::max();

class Channel {
public:
  // Connect and then Handshake: null when either fails.
  static std::unique_ptr<Channel> Open(const std::string &path, icqproto::Role role,
                                       Deadline deadline);
  // Null when the socket's folder is not the user's own and closed to others, nobody listens
  // at path, or the process listening there runs as another user. Nothing is sent: a peer
  // that is not known to be the user's own never sees a byte.
  static std::unique_ptr<Channel> Connect(const std::string &path);
  // Hello and Welcome; false when the peer refuses, answers with anything else, sends more
  // than its Welcome before it was asked anything, or the deadline passes.
  bool Handshake(icqproto::Role role, Deadline deadline);
  ~Channel();
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;

  bool Send(const icqproto::Message &m, Deadline deadline);
  // False on end of stream, a malformed or oversized frame, or the deadline.
  bool Receive(icqproto::Message &m, Deadline deadline);
  // False when the peer has hung up or sent something unasked while the channel was idle.
  bool Idle() const;
  // True when bytes wait to be read, whether or not the peer has hung up behind them.
  bool Pending() const;
  // Wakes a thread blocked in Receive; safe from any thread.
  void Shutdown();

private:
  explicit Channel(int fd) : fd_(fd) {}
  bool ReadExact(uint8_t *data, std::size_t size, Deadline deadline);

  const int fd_;
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
};

} // namespace icqmapi
