// POSIX: a Unix socket in a folder of the user's own, served by a process of the same user.
#include "../ServerConnection.h"

#include <icqproto/SocketPath.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace icqctl {

namespace {

// How long the server has to take the hello and answer it.
constexpr time_t kWaitSeconds = 5;

// Reads errno, so it has to follow the failed call before another one changes it.
std::string Errno(const char *what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Owns the socket and closes it in the destructor. Copies are forbidden, as a second owner would
// close the same descriptor again.
class SocketConnection final : public ServerConnection {
public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  SocketConnection(const SocketConnection &) = delete;
  SocketConnection &operator=(const SocketConnection &) = delete;
  ~SocketConnection() override { ::close(fd_); }

  bool Write(const uint8_t *data, std::size_t size, std::string &why) override {
    // send may take only a part: if 60 of 100 bytes went, the next turn sends 40 from data + 60.
    for (std::size_t done = 0; done < size;) {
      // With MSG_NOSIGNAL a peer that has gone gives an error here; otherwise SIGPIPE would end
      // the process.
      const ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failed("sending the greeting", why);
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Read(uint8_t *data, std::size_t size, std::string &why) override {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::recv(fd_, data + done, size - done, 0);
      if (n < 0 && errno == EINTR) continue;
      // The end of the stream sets no errno, so it cannot go through Failed.
      if (n == 0) {
        why = "it hung up without answering the greeting";
        return false;
      }
      if (n < 0) return Failed("reading the answer", why);
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

private:
  // On this blocking socket EAGAIN means that the time limit set in Open ran out. It returns false
  // so that callers can pass it on.
  static bool Failed(const char *what, std::string &why) {
    why = errno == EAGAIN || errno == EWOULDBLOCK
              ? "no answer to the greeting within " + std::to_string(kWaitSeconds) + " s"
              : Errno(what);
    return false;
  }

  const int fd_;
};

} // namespace

std::unique_ptr<ServerConnection> ServerConnection::Open(const std::string &path,
                                                         std::string &why) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte is kept for the closing zero, which addr has from its initialisation: 108 bytes hold
  // a path of 107.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    why = "the path is empty or longer than a socket's path may be";
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (!icqproto::IsPrivateDirectory(icqproto::SocketDirectory(path), why)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = Errno("socket");
    return nullptr;
  }
  // From here on each early return closes the socket through the connection.
  auto connection = std::make_unique<SocketConnection>(fd);
  // Set before connect, so that the send limit bounds the wait there too.
  const timeval wait{kWaitSeconds, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) != 0) {
    why = Errno("setsockopt");
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
    why = errno == ENOENT         ? "no socket is there"
          : errno == ECONNREFUSED ? "nothing listens on the socket (connection refused)"
                                  : Errno("connect");
    return nullptr;
  }
  // The user comes from the kernel, not from anything the server says. It is checked before the
  // caller can write a byte.
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
    why = Errno("reading the server's user");
    return nullptr;
  }
  if (peer.uid != ::geteuid()) {
    why = "the server runs as another user (uid " + std::to_string(peer.uid) + ")";
    return nullptr;
  }
  return connection;
}

} // namespace icqctl
