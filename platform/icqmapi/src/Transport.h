// The byte stream under one connection of the library: a Unix socket, or on Windows a named
// pipe. Every wait is bounded by a deadline, and each platform checks before anything is sent
// that the peer is the user's own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace icqmapi {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Wait without end: only for the notification reader, which another thread wakes with
// Shutdown.
inline constexpr Deadline kNoDeadline = Deadline::max();

class Transport {
public:
  // Null when the platform's checks refuse the place or the peer, when nobody listens at path
  // (at once, without waiting), or when the deadline passes first. On POSIX systems, where
  // nobody listens at the default place inside a Snap, the user's runtime folder is tried too
  // (SandboxSocket.h). Each failure here and in Write and Read notes its reason
  // (Diagnostics.h).
  static std::unique_ptr<Transport> Connect(const std::string &path, Deadline deadline);

  virtual ~Transport() = default;
  Transport(const Transport &) = delete;
  Transport &operator=(const Transport &) = delete;

  // Writes all size bytes; false when the peer is gone, the transport was shut down, or the
  // deadline passes first.
  virtual bool Write(const uint8_t *data, std::size_t size, Deadline deadline) = 0;
  // One read of at least one and at most size bytes, added to count; false at the end of the
  // stream, on an error, after Shutdown, or at the deadline.
  virtual bool Read(uint8_t *data, std::size_t size, std::size_t &count, Deadline deadline) = 0;
  // Wakes a thread blocked in Read or Write and makes every later call fail; safe from any
  // thread while the transport lives.
  virtual void Shutdown() = 0;

protected:
  Transport() = default;
};

} // namespace icqmapi
