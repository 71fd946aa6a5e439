// The raw client on a Unix socket.
#include "support/RawClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace icqtest {

struct RawClient::Native {
  int fd = -1;
};

// A failed connect does not throw: fd stays -1, which Connected reports and the other methods
// check.
RawClient::RawClient(const std::string &address) : native_(std::make_unique<Native>()) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most one byte less than the field holds leaves the zero from the initializer as
  // terminator.
  std::memcpy(addr.sun_path, address.data(), std::min(address.size(), sizeof(addr.sun_path) - 1));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return;
  }
  native_->fd = fd;
}

RawClient::~RawClient() {
  Close();
}

bool RawClient::Connected() const {
  return native_->fd >= 0;
}

bool RawClient::Write(const std::vector<uint8_t> &bytes) {
  std::size_t done = 0;
  while (native_->fd >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error, where SIGPIPE would end the test
    // program. A send may take only part, hence the loop.
    ssize_t n = ::send(native_->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return native_->fd >= 0;
}

// Nothing means the timeout passed and the connection is still usable; end of stream and a failed
// read both give HangUp. New bytes are appended to what buffer_ already holds.
RawClient::Got RawClient::Fill(std::chrono::milliseconds timeout) {
  if (native_->fd < 0) return Got::HangUp;
  pollfd p{native_->fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return Got::Nothing;
  uint8_t buf[65536];
  ssize_t n = ::recv(native_->fd, buf, sizeof(buf), 0);
  if (n <= 0) return Got::HangUp;
  buffer_.insert(buffer_.end(), buf, buf + n);
  return Got::Data;
}

void RawClient::Close() {
  if (native_->fd >= 0) ::close(native_->fd);
  // Resetting fd lets the destructor call Close again after an explicit one.
  native_->fd = -1;
}

} // namespace icqtest
