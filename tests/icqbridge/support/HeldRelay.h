// A TCP relay on 127.0.0.1 between a client and a server, whose client-to-server direction can
// be held: what the client sends meanwhile waits in the relay until Hold(false), while the
// server's bytes keep reaching the client. A test puts it before the bridge's server to make
// a request of the bridge stay unanswered for as long as it needs.
#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace bridgetest {

class HeldRelay {
public:
  // Listens on a free port of 127.0.0.1; each connection is relayed to host:port.
  HeldRelay(const std::string &host, int port);
  // Closes every connection.
  ~HeldRelay();
  HeldRelay(const HeldRelay &) = delete;
  HeldRelay &operator=(const HeldRelay &) = delete;

  int Port() const { return listenPort_; }
  void Hold(bool on);

private:
  void Run();
  void Wake();

  std::string host_;
  int port_;
  int listen_ = -1;
  int listenPort_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  bool held_ = false;
  bool stop_ = false;
  std::thread thread_;
};

} // namespace bridgetest
