#include "Channel.h"

#include <icqproto/Frame.h>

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
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return nullptr;
  std::memcpy(addr.sun_path, path.data(), path.size());

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // A Unix socket connects at once or not at all (a full backlog gives EAGAIN): either way
  // nothing here waits for a client that is not there.
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<Channel> channel(new Channel(fd));
  icqproto::Message welcome;
  if (!channel->Send(icqproto::MakeHello(role), deadline) || !channel->Receive(welcome, deadline) ||
      welcome.op != icqproto::Op::Welcome || welcome.ints[0] != icqproto::kMagic ||
      welcome.ints[1] != icqproto::kVersion || welcome.ints[2] == 0)
    return nullptr;
  return channel;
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

void Channel::Shutdown() {
  ::shutdown(fd_, SHUT_RDWR);
}

} // namespace icqmapi
