// The transport on POSIX systems: a Unix socket in a folder of the user's own, served by a
// process of the same user.
#include "../Transport.h"

#include <icqproto/SocketPath.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace icqmapi {

namespace {

// A socket timeout already within this of the time a call has left is kept as it is, so that
// a run of calls sets it once rather than at every read.
constexpr std::chrono::microseconds kTimeoutSlack{20000};

bool Retry() {
  return errno == EINTR;
}

bool TimedOut() {
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

class SocketTransport final : public Transport {
public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  SocketTransport(const SocketTransport &) = delete;
  SocketTransport &operator=(const SocketTransport &) = delete;
  ~SocketTransport() override { ::close(fd_); }

  bool Write(const uint8_t *data, std::size_t size, Deadline deadline) override {
    std::size_t done = 0;
    while (done < size) {
      if (!Bound(SO_SNDTIMEO, sendTimeout_, deadline)) return false;
      ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n == 0 || !(Retry() || TimedOut()))
        return false;
    }
    return true;
  }

  bool Read(uint8_t *data, std::size_t size, std::size_t &count, Deadline deadline) override {
    for (;;) {
      if (!Bound(SO_RCVTIMEO, receiveTimeout_, deadline)) return false;
      ssize_t n = ::recv(fd_, data, size, 0);
      if (n > 0) {
        count += static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0 || !(Retry() || TimedOut())) return false;
    }
  }

  void Shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

private:
  // Makes the socket's own timeout for option (SO_RCVTIMEO or SO_SNDTIMEO) end a blocking
  // call by the deadline; false when the deadline has passed.
  bool Bound(int option, std::chrono::microseconds &current, Deadline deadline) {
    std::chrono::microseconds want{0};
    if (deadline != kNoDeadline) {
      want = std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
      if (want.count() <= 0) return false;
      if (current.count() != 0 && current <= want + kTimeoutSlack &&
          current + kTimeoutSlack >= want)
        return true;
    } else if (current.count() == 0) {
      return true;
    }
    timeval tv{static_cast<time_t>(want.count() / 1000000),
               static_cast<suseconds_t>(want.count() % 1000000)};
    if (::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof(tv)) != 0) return false;
    current = want;
    return true;
  }

  const int fd_;
  // The timeouts as set on the socket; zero waits without end.
  std::chrono::microseconds receiveTimeout_{0}, sendTimeout_{0};
};

} // namespace

std::unique_ptr<Transport> Transport::Connect(const std::string &path, Deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return nullptr;
  std::memcpy(addr.sun_path, path.data(), path.size());

  // Another user who made the folder, or put a link to one of theirs in its place, could
  // swap the socket under us at any time; the same check as icqsim's before it listens.
  std::string why;
  if (!icqproto::IsPrivateDirectory(icqproto::SocketDirectory(path), why)) return nullptr;

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  auto transport = std::make_unique<SocketTransport>(fd);
  // A Unix socket connects at once or not at all (a full backlog gives EAGAIN): either way
  // nothing here waits for a client that is not there, and the deadline is not needed.
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) return nullptr;
  // From here on the socket blocks, bounded by its timeouts, so that a reply that is already
  // there, or comes soon, costs one read and no wait for readiness first.
  if (::fcntl(fd, F_SETFL, 0) != 0) return nullptr;
  // The folder's check leaves a window between it and the connect, and says nothing of who
  // listens; the kernel's record of the listening process closes both.
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer) ||
      peer.uid != ::geteuid())
    return nullptr;
  return transport;
}

} // namespace icqmapi
