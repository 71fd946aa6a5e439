// The kit's connection on POSIX systems: a Unix stream socket.
#include "../Transport.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace icqconform {

Transport::~Transport() {
  Close();
}

bool Transport::Open(const std::string &path, std::chrono::milliseconds wait, std::string &why) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The array must hold the path and its final zero, so a path exactly as long as the array is
  // refused too. The copy below takes size() + 1 bytes and relies on this.
  if (path.size() >= sizeof(addr.sun_path)) {
    why = path + ": the path is too long for a Unix socket";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      why = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0) return true;
    // Kept before Close, whose own system call may overwrite errno.
    const int error = errno;
    Close();
    // No socket file, nobody listening on it, or a full backlog: these may pass, so they are tried
    // again with a new socket. Other errors end the attempt at once.
    if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN) ||
        std::chrono::steady_clock::now() >= deadline) {
      why = path + ": " + std::strerror(error);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Transport::Write(const uint8_t *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // May take only part of the data, hence the loop. MSG_NOSIGNAL makes a vanished peer an error
    // here instead of a SIGPIPE.
    const ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

long Transport::Read(uint8_t *data, std::size_t size, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return -1;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return 0;
  if (ready < 0) return -1;
  ssize_t n;
  do {
    n = ::recv(fd_, data, size, 0);
  } while (n < 0 && errno == EINTR);
  // recv gives 0 at the end of the stream; it becomes -1, since 0 already means that the time ran
  // out.
  return n > 0 ? static_cast<long>(n) : -1;
}

void Transport::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Transport::IsOpen() const {
  return fd_ >= 0;
}

} // namespace icqconform
