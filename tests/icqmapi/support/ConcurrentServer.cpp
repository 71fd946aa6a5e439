// What both platforms' servers do with a connection once it is there.
#include "ConcurrentServer.h"

#include "FakeServer.h"

namespace icqtest {

// Keeps the connection and serves it on a thread of its own.
void ConcurrentServer::Serve(int fd, int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  fds_.push_back(fd);
  serving_.emplace_back([this, fd, number] { Served(fd, number); });
}

void ConcurrentServer::Served(int fd, int number) {
  const int now = ++open_;
  for (int most = most_.load(); now > most && !most_.compare_exchange_weak(most, now);) {
  }
  icqproto::Message request;
  if (FakeServer::Greet(fd))
    while (FakeServer::ReadMessage(fd, request) &&
           FakeServer::WriteMessage(fd, icqproto::MakeReply(true, answer_(number)))) {
    }
  --open_;
}

} // namespace icqtest
