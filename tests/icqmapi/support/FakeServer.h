// A tiny stand-in for icqsim inside a test: it listens on a path and runs a script on each
// connection, to show how the library copes with a peer that misbehaves.
#pragma once

#include <icqproto/Message.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace icqtest {

class FakeServer {
public:
  using Script = std::function<void(int fd)>;

  // Listens at path; each accepted connection runs script on the server's thread, one
  // after the other, and is closed when the script returns.
  FakeServer(std::string path, Script script);
  ~FakeServer();

  int Connections() const { return connections_.load(); }

  // Helpers for scripts.
  static bool ReadMessage(int fd, icqproto::Message &m);
  static bool WriteMessage(int fd, const icqproto::Message &m);
  static bool WriteBytes(int fd, const std::vector<uint8_t> &bytes);
  // Reads the Hello and answers with a Welcome.
  static bool Greet(int fd);
  // Blocks until the peer hangs up or the server stops.
  static void WaitForHangUp(int fd);

private:
  void Serve();

  std::string path_;
  Script script_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  int current_ = -1;
  bool stopping_ = false;
  std::thread thread_;
};

// Connects to path as a raw socket; -1 when nobody listens.
int ConnectRaw(const std::string &path);

// Connects to path as a library's notification connection that subscribes to numbers and then
// reads nothing unless the caller does; -1 when that fails.
int SubscribeRaw(const std::string &path, const std::vector<uint8_t> &numbers);

} // namespace icqtest
