// A tiny stand-in for icqsim inside a test: it listens on a path (on Windows a pipe name) and
// runs a script on each connection, to show how the library copes with a peer that misbehaves.
//
// A connection is passed to scripts as an int: a socket on POSIX systems; on Windows the
// value of the pipe's handle, which the helpers below take back. The platform's part is in
// FakeServer.cpp (POSIX) or win32/FakeServer.cpp; the protocol helpers are here.
#pragma once

#include <icqproto/Frame.h>
#include <icqproto/Greeting.h>
#include <icqproto/Message.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace icqtest {

class FakeServer {
public:
  using Script = std::function<void(int fd)>;

  // Listens at path; each accepted connection runs script on the server's thread, one
  // after the other, and is closed when the script returns. Connections made while a script
  // runs wait for their turn. Throws std::runtime_error when it cannot listen.
  FakeServer(std::string path, Script script);
  // Ends a script that waits on its connection and stops listening.
  ~FakeServer();

  int Connections() const { return connections_.load(); }

  // Helpers for scripts. A numbered message written with number 0 goes out with the number of
  // the request read last on the thread (0 before any), as an answer to it: a script that
  // sends a reply nobody asked for still makes one that the library must refuse.
  static bool ReadMessage(int fd, icqproto::Message &m);
  static bool WriteMessage(int fd, const icqproto::Message &m);
  static bool WriteBytes(int fd, const std::vector<uint8_t> &bytes);
  // Reads exactly size bytes; false when the peer hangs up first or the server stops.
  static bool ReadBytes(int fd, uint8_t *data, std::size_t size);
  // Reads the Hello and answers with a Welcome.
  static bool Greet(int fd);
  // Blocks until the peer hangs up or the server stops.
  static void WaitForHangUp(int fd);

private:
  struct Listener;

  Script script_;
  std::atomic<int> connections_{0};
  std::unique_ptr<Listener> listener_;
};

// The number of the request that ReadMessage read last on this thread.
inline thread_local uint32_t lastRequestNumber = 0;

// The Welcome that a server of this build answers to this build's Hello, or with accepted
// false, a refusal.
inline icqproto::Message MakeWelcome(bool accepted) {
  const icqproto::Message hello =
      accepted ? icqproto::MakeHello(icqproto::Role::Calls) : icqproto::MakeReply(false);
  return icqproto::AnswerHello(hello, {"fake", "0", "", ""}).welcome;
}

// Connects to path as a raw client; -1 when nobody listens.
int ConnectRaw(const std::string &path);
// Closes what ConnectRaw or SubscribeRaw returned.
void CloseRaw(int fd);

// Connects to path as a library's notification connection that subscribes to numbers and then
// reads nothing unless the caller does; -1 when that fails.
int SubscribeRaw(const std::string &path, const std::vector<uint8_t> &numbers);

inline bool FakeServer::ReadMessage(int fd, icqproto::Message &m) {
  uint8_t header[icqproto::kHeaderSize];
  uint32_t length;
  if (!ReadBytes(fd, header, sizeof(header)) ||
      icqproto::ReadHeader(header, length) != icqproto::Status::Ok)
    return false;
  std::vector<uint8_t> payload(length);
  if (!ReadBytes(fd, payload.data(), length) ||
      icqproto::DecodePayload(payload.data(), length, m) != icqproto::Status::Ok)
    return false;
  if (icqproto::IsNumbered(m.op)) lastRequestNumber = m.number;
  return true;
}

inline bool FakeServer::WriteMessage(int fd, const icqproto::Message &m) {
  std::vector<uint8_t> frame = icqproto::EncodeFrame(m);
  if (m.number == 0) icqproto::StampNumber(frame.data(), frame.size(), lastRequestNumber);
  return WriteBytes(fd, frame);
}

inline bool FakeServer::Greet(int fd) {
  icqproto::Message hello;
  if (!ReadMessage(fd, hello)) return false;
  const icqproto::Greeting g = icqproto::AnswerHello(hello, {"fake", "0", "", ""});
  return g.accepted && WriteMessage(fd, g.welcome);
}

inline int SubscribeRaw(const std::string &path, const std::vector<uint8_t> &numbers) {
  int fd = ConnectRaw(path);
  if (fd < 0) return -1;
  icqproto::Message m;
  icqproto::Message subscribe;
  subscribe.op = icqproto::Op::Subscribe;
  subscribe.ints = {3};
  subscribe.bytes = numbers;
  if (!FakeServer::WriteMessage(fd, icqproto::MakeHello(icqproto::Role::Notifications)) ||
      !FakeServer::ReadMessage(fd, m) || m.op != icqproto::Op::Welcome ||
      !FakeServer::WriteMessage(fd, subscribe) || !FakeServer::ReadMessage(fd, m) ||
      m.op != icqproto::Op::Reply || m.ints[0] == 0) {
    CloseRaw(fd);
    return -1;
  }
  return fd;
}

} // namespace icqtest
