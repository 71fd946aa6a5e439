// The transport on POSIX systems: a Unix socket in a folder of the user's own, served by a
// process of the same user.
#include "../Transport.h"
#include "../Diagnostics.h"
#include "../SandboxSocket.h"

#include <icqproto/SocketPath.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
      if (!Bound(SO_SNDTIMEO, sendTimeout_, deadline)) {
        NoteFailure("timed out sending to the client: it reads nothing");
        return false;
      }
      ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0 || !(Retry() || TimedOut())) {
        NoteFailure(n == 0 || errno == EPIPE ? "the client closed the connection"
                                             : std::string("send: ") + std::strerror(errno));
        return false;
      }
    }
    return true;
  }

  bool Read(uint8_t *data, std::size_t size, std::size_t &count, Deadline deadline) override {
    for (;;) {
      if (!Bound(SO_RCVTIMEO, receiveTimeout_, deadline)) {
        NoteFailure("timed out waiting for the client's answer");
        return false;
      }
      ssize_t n = ::recv(fd_, data, size, 0);
      if (n > 0) {
        count += static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0 || !(Retry() || TimedOut())) {
        NoteFailure(n == 0 ? "the client closed the connection"
                           : std::string("receive: ") + std::strerror(errno));
        return false;
      }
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

// Why nobody can be reached at path: the folder is missing, or nothing listens in it.
std::string NobodyListens(const std::string &path, const std::string &dir, int error) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT)
    return "no client is listening at " + path + " (there is no folder " + dir + ")";
  return "no client is listening at " + path + " (" + std::strerror(error) + ")";
}

// Connects to the socket at path after the checks; nobody is set when no client listens there.
std::unique_ptr<Transport> ConnectAt(const std::string &path, bool &nobody) {
  nobody = false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    NoteFailure("the socket path \"" + path + "\" is empty or longer than " +
                std::to_string(sizeof(addr.sun_path) - 1) + " bytes");
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  // Another user who made the folder, or put a link to one of theirs in its place, could
  // swap the socket under us at any time; the same check as icqsim's before it listens.
  const std::string dir = icqproto::SocketDirectory(path);
  std::string why;
  if (!icqproto::IsPrivateDirectory(dir, why)) {
    struct stat st;
    nobody = ::lstat(dir.c_str(), &st) != 0 && errno == ENOENT;
    NoteFailure(nobody ? NobodyListens(path, dir, ENOENT)
                       : "refused the socket " + path + ": its folder " + why);
    return nullptr;
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    NoteFailure(std::string("socket: ") + std::strerror(errno));
    return nullptr;
  }
  auto transport = std::make_unique<SocketTransport>(fd);
  // A Unix socket connects at once or not at all (a full backlog gives EAGAIN): either way
  // nothing here waits for a client that is not there, and the deadline is not needed.
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    const int error = errno;
    nobody = error == ENOENT || error == ECONNREFUSED;
    if (nobody)
      NoteFailure(NobodyListens(path, dir, error));
    else if (error == EAGAIN)
      NoteFailure("the client at " + path + " takes no more connections (its backlog is full)");
    else
      NoteFailure("connect to " + path + ": " + std::strerror(error));
    return nullptr;
  }
  // From here on the socket blocks, bounded by its timeouts, so that a reply that is already
  // there, or comes soon, costs one read and no wait for readiness first.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    NoteFailure(std::string("fcntl: ") + std::strerror(errno));
    return nullptr;
  }
  // The folder's check leaves a window between it and the connect, and says nothing of who
  // listens; the kernel's record of the listening process closes both.
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
    NoteFailure("refused the client at " + path + ": its credentials cannot be read");
    return nullptr;
  }
  if (peer.uid != ::geteuid()) {
    NoteFailure("refused the client at " + path + ": it runs as uid " + std::to_string(peer.uid) +
                " (pid " + std::to_string(peer.pid) + "), not as this user (uid " +
                std::to_string(::geteuid()) + ")");
    return nullptr;
  }
  return transport;
}

} // namespace

std::unique_ptr<Transport> Transport::Connect(const std::string &path, Deadline) {
  bool nobody;
  std::unique_ptr<Transport> transport = ConnectAt(path, nobody);
  if (transport || !nobody) return transport;
  // Inside a Snap the client listens in the user's runtime folder, outside the private one;
  // only where nobody listens at the application's own place, and with the same checks.
  const std::string host = HostSocketOfSandbox(path);
  if (host.empty()) return nullptr;
  const std::string own = TakeNote();
  transport = ConnectAt(host, nobody);
  if (!transport) NoteFailure(own + "; " + TakeNote());
  return transport;
}

} // namespace icqmapi
