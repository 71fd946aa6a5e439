// The fake server on POSIX systems: a Unix socket, served by a thread that polls it and a pipe
// that stops it.
#include "../FakeServer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace icqtest {

namespace {

sockaddr_un Address(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than sun_path holds, so the zeroed last byte always ends the
  // path.
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
  return addr;
}

} // namespace

struct FakeServer::Listener {
  std::string path;
  int fd = -1;
  // Serve polls the read end, stop[0]; the destructor writes to stop[1].
  int stop[2] = {-1, -1};
  // Guards current and stopping, which the server's thread and the destructor share.
  std::mutex mutex;
  int current = -1;
  bool stopping = false;
  std::thread thread;

  void Serve(FakeServer &server) {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Looked at before accepting, so a stop wins over clients still waiting in the backlog.
      if (fds[1].revents) return;
      int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++server.connections_;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // The destructor may have taken the lock after the poll returned but before this point. It
        // then found current at -1 and had nothing to shut down, so a script started now could
        // block forever and hold up the join.
        if (stopping) {
          ::close(connection);
          return;
        }
        current = connection;
      }
      server.script_(connection);
      {
        // Cleared before the close, so the destructor cannot shut down a descriptor number that
        // has since been reused.
        std::lock_guard<std::mutex> lock(mutex);
        current = -1;
      }
      ::close(connection);
    }
  }
};

int ConnectRaw(const std::string &path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = Address(path);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void CloseRaw(int fd) {
  ::close(fd);
}

FakeServer::FakeServer(std::string path, Script script)
    : script_(std::move(script)), listener_(std::make_unique<Listener>()) {
  Listener &l = *listener_;
  l.path = std::move(path);
  l.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = Address(l.path);
  if (::bind(l.fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      ::listen(l.fd, 16) != 0 || ::pipe(l.stop) != 0)
    throw std::runtime_error("the fake server cannot listen at " + l.path);
  // Started last, because Serve uses the listening socket and the stop pipe at once.
  l.thread = std::thread(&Listener::Serve, &l, std::ref(*this));
}

FakeServer::~FakeServer() {
  Listener &l = *listener_;
  char c = 0;
  // Serve never reads this byte, so the pipe stays readable and the stop is seen even if a script
  // is running now.
  if (::write(l.stop[1], &c, 1) != 1) std::abort();
  // A script blocked on a connection that the library keeps open is woken by its end.
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    l.stopping = true;
    if (l.current >= 0) ::shutdown(l.current, SHUT_RDWR);
  }
  l.thread.join();
  ::close(l.fd);
  ::close(l.stop[0]);
  ::close(l.stop[1]);
  ::unlink(l.path.c_str());
}

bool FakeServer::ReadBytes(int fd, uint8_t *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, data + done, size - done, 0);
    // Zero means the peer hung up or the destructor shut the socket down. A short read is no
    // failure: if 4 of 10 bytes come, the next call asks for 6 at data + 4.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FakeServer::WriteBytes(int fd, const std::vector<uint8_t> &bytes) {
  // With MSG_NOSIGNAL a peer that is gone gives false here instead of a SIGPIPE that would end the
  // test process.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void FakeServer::WaitForHangUp(int fd) {
  char buf[256];
  while (::recv(fd, buf, sizeof(buf), 0) > 0) {
  }
}

} // namespace icqtest
