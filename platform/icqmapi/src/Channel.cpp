#include "Channel.h"

#include <icqproto/Frame.h>
#include <icqproto/SocketPath.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace icqmapi {

namespace {

int MillisecondsLeft(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Round up so that a wait never ends before the deadline it was given.
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Waits until fd is ready for events; false on the deadline or an error.
bool WaitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    int timeout = MillisecondsLeft(deadline);
    if (timeout == 0 && Clock::now() >= deadline) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n > 0) return true;
    if (n == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) return false;
  }
}

} // namespace

std::unique_ptr<Channel> Channel::Open(const std::string &path, icqproto::Role role,
                                       Deadline deadline) {
  std::unique_ptr<Channel> channel = Connect(path);
  if (!channel || !channel->Handshake(role, deadline)) return nullptr;
  return channel;
}

std::unique_ptr<Channel> Channel::Connect(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return nullptr;
  std::memcpy(addr.sun_path, path.data(), path.size());

  // Another user who made the folder, or put a link to one of theirs in its place, could
  // swap the socket under us at any time; the same check as icqsim's before it listens.
  std::string dir = icqproto::SocketDirectory(path);
  // With a trailing slash ("dir//api.sock") lstat would look through a link.
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  std::string why;
  if (!icqproto::IsPrivateDirectory(dir, why)) return nullptr;

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  std::unique_ptr<Channel> channel(new Channel(fd));
  // A Unix socket connects at once or not at all (a full backlog gives EAGAIN): either way
  // nothing here waits for a client that is not there.
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) return nullptr;
  // The folder's check leaves a window between it and the connect, and says nothing of who
  // listens; the kernel's record of the listening process closes both.
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer) ||
      peer.uid != ::geteuid())
    return nullptr;
  return channel;
}

bool Channel::Handshake(icqproto::Role role, Deadline deadline) {
  icqproto::Message welcome;
  // The peer speaks only when spoken to: anything waiting behind the Welcome was sent before
  // a question, and would otherwise be read as the answer to the first one.
  return Send(icqproto::MakeHello(role), deadline) && Receive(welcome, deadline) &&
         welcome.op == icqproto::Op::Welcome && welcome.ints[0] == icqproto::kMagic &&
         welcome.ints[1] == icqproto::kVersion && welcome.ints[2] != 0 && !Pending();
}

Channel::~Channel() {
  ::close(fd_);
}

bool Channel::Send(const icqproto::Message &m, Deadline deadline) {
  out_.clear();
  if (!icqproto::AppendFrame(m, out_)) return false;
  std::size_t done = 0;
  while (done < out_.size()) {
    ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_, POLLOUT, deadline)) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool Channel::ReadExact(uint8_t *data, std::size_t size, Deadline deadline) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd_, data + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(fd_, POLLIN, deadline)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool Channel::Receive(icqproto::Message &m, Deadline deadline) {
  uint8_t header[icqproto::kHeaderSize];
  if (!ReadExact(header, sizeof(header), deadline)) return false;
  uint32_t length;
  if (icqproto::ReadHeader(header, length) != icqproto::Status::Ok) return false;
  in_.resize(length);
  if (!ReadExact(in_.data(), length, deadline)) return false;
  return icqproto::DecodePayload(in_.data(), length, m) == icqproto::Status::Ok;
}

bool Channel::Idle() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

bool Channel::Pending() const {
  char byte;
  for (;;) {
    ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0 || errno != EINTR) return n > 0;
  }
}

void Channel::Shutdown() {
  ::shutdown(fd_, SHUT_RDWR);
}

} // namespace icqmapi
