// The concurrent server on Linux: a listening socket, and a shutdown that wakes each thread.
#include "../ConcurrentServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace icqtest {

struct ConcurrentServer::Listener {
  int fd = -1;
};

ConcurrentServer::ConcurrentServer(const std::string &path, Answer answer)
    : answer_(std::move(answer)), listener_(std::make_unique<Listener>()) {
  listener_->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::bind(listener_->fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener_->fd, 64) != 0)
    ADD_FAILURE() << "cannot listen at " << path;
  path_ = path;
  acceptor_ = std::thread([this] { Accept(); });
}

// Shutting down the listening socket makes accept4 fail, which ends Accept. Only after that join
// can no further connection be handed to Serve, so the loops below see them all.
ConcurrentServer::~ConcurrentServer() {
  ::shutdown(listener_->fd, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutdown wakes a thread blocked on the socket but keeps the descriptor valid. Closing waits
    // until the threads are joined, since the system could give a closed number to another file
    // while a thread still uses it.
    for (int fd : fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  for (auto &t : serving_)
    t.join();
  for (int fd : fds_)
    ::close(fd);
  ::close(listener_->fd);
  ::unlink(path_.c_str());
}

void ConcurrentServer::Accept() {
  for (;;) {
    int fd = ::accept4(listener_->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Serve(fd, accepted_++);
  }
}

} // namespace icqtest
