/*
 * Plays the server's end of the protocol on a Unix socket, running the test's script on one
 * connection at a time, and opens raw client connections for tests that bypass the library. The
 * constructor binds and listens before it starts the thread, so a client can connect as soon as it
 * returns. The thread polls the listener and a stop pipe; the destructor writes to that pipe,
 * shuts down the connection being served and joins. A mutex guards the current descriptor and the
 * stopping flag, which both threads use.
 */
#include "FakeServer.h"

#include <icqproto/Frame.h>

#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace icqtest {

namespace {

sockaddr_un Address(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
  return addr;
}

// One recv may return only part of a frame, so this loops until size bytes are in; an end of
// stream or an error before that gives false. A size of 0, as for an empty payload, succeeds
// without reading.
bool ReadExact(int fd, uint8_t *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

int ConnectRaw(const std::string &path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = Address(path);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

FakeServer::FakeServer(std::string path, Script script)
    : path_(std::move(path)), script_(std::move(script)) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = Address(path_);
  if (::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      ::listen(listener_, 16) != 0 || ::pipe(stop_) != 0)
    throw std::runtime_error("the fake server cannot listen at " + path_);
  thread_ = std::thread(&FakeServer::Serve, this);
}

FakeServer::~FakeServer() {
  char c = 0;
  // Nobody reads this byte, so poll still reports it if the script is busy now and ends later.
  if (::write(stop_[1], &c, 1) != 1) std::abort();
  // A script blocked on a connection that the library keeps open is woken by its end.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Shut down, not closed: the serving thread still uses the descriptor and closes it itself.
    if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
  }
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
  ::unlink(path_.c_str());
}

void FakeServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The destructor may have run since poll returned, while current_ was still -1 and there was
      // nothing to shut down; a script started now could block the join.
      if (stopping_) {
        ::close(fd);
        return;
      }
      current_ = fd;
    }
    script_(fd);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared before the close, so the destructor cannot shut down a reused descriptor number.
      current_ = -1;
    }
    ::close(fd);
  }
}

bool FakeServer::ReadMessage(int fd, icqproto::Message &m) {
  uint8_t header[icqproto::kHeaderSize];
  uint32_t length;
  if (!ReadExact(fd, header, sizeof(header)) ||
      icqproto::ReadHeader(header, length) != icqproto::Status::Ok)
    return false;
  std::vector<uint8_t> payload(length);
  return ReadExact(fd, payload.data(), length) &&
         icqproto::DecodePayload(payload.data(), length, m) == icqproto::Status::Ok;
}

bool FakeServer::WriteBytes(int fd, const std::vector<uint8_t> &bytes) {
  // With MSG_NOSIGNAL a peer that hung up gives false instead of a SIGPIPE that would end the test
  // process.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool FakeServer::WriteMessage(int fd, const icqproto::Message &m) {
  return WriteBytes(fd, icqproto::EncodeFrame(m));
}

bool FakeServer::Greet(int fd) {
  icqproto::Message hello;
  return ReadMessage(fd, hello) && icqproto::IsCompatibleHello(hello) &&
         WriteMessage(fd, icqproto::MakeWelcome(true));
}

void FakeServer::WaitForHangUp(int fd) {
  char buf[256];
  while (::recv(fd, buf, sizeof(buf), 0) > 0) {
  }
}

// On success the caller owns the descriptor and must close it; a reply whose first int is 0 counts
// as a refusal.
int SubscribeRaw(const std::string &path, const std::vector<uint8_t> &numbers) {
  int fd = ConnectRaw(path);
  if (fd < 0) return -1;
  icqproto::Message m;
  icqproto::Message subscribe;
  subscribe.op = icqproto::Op::Subscribe;
  subscribe.ints = {3};
  subscribe.bytes = numbers;
  if (!FakeServer::WriteMessage(fd, icqproto::MakeHello(icqproto::Role::Notifications)) ||
      !FakeServer::ReadMessage(fd, m) || m.op != icqproto::Op::Welcome ||
      !FakeServer::WriteMessage(fd, subscribe) || !FakeServer::ReadMessage(fd, m) ||
      m.op != icqproto::Op::Reply || m.ints[0] == 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace icqtest
