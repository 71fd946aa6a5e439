#include "Server.h"

#include "Text.h"

#include <icqproto/Frame.h>
#include <icqproto/SocketPath.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace icqsim {

using icqproto::ArgKind;
using icqproto::Message;
using icqproto::Op;
using icqproto::Role;

namespace {

// A library that stops reading its notifications is dropped rather than let grow without
// end.
constexpr std::size_t kMaxQueued = 64u << 20;

bool FillAddress(const std::string &path, sockaddr_un &addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// The socket's folder is the only guard against other users reaching the socket before the
// peer check, so it must be the user's own and closed to everybody else.
bool PrepareDirectory(const std::string &dir, std::string &error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = dir + ": cannot create the socket's folder: " + std::strerror(errno);
    return false;
  }
  if (!icqproto::IsPrivateDirectory(dir, error)) {
    error += "; refusing to listen there";
    return false;
  }
  return true;
}

std::string NumberList(const std::vector<uint8_t> &numbers) {
  std::string list;
  for (uint8_t n : numbers)
    list += (list.empty() ? "" : ",") + std::to_string(n);
  return list;
}

} // namespace

struct Server::Connection {
  int fd = -1;
  bool greeted = false;
  Role role = Role::Calls;
  bool subscribed = false;
  std::bitset<256> numbers;
  std::vector<uint8_t> in;
  std::size_t inStart = 0;
  std::vector<uint8_t> out;
  std::size_t outStart = 0;
  bool closing = false; // close once out is flushed
  bool dead = false;
  std::size_t rawRequest = 0;
  std::vector<uint8_t> rawReply;
};

Server::Server(State &state, std::string path)
    : state_(state), service_(state), path_(std::move(path)) {}

Server::~Server() {
  for (auto &c : connections_)
    if (c->fd >= 0) ::close(c->fd);
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  if (signals_ >= 0) ::close(signals_);
}

bool Server::Listen(std::string &error) {
  sockaddr_un addr;
  if (!FillAddress(path_, addr)) {
    error = path_ + ": not a usable socket path (empty, or longer than " +
            std::to_string(sizeof(addr.sun_path) - 1) + " bytes)";
    return false;
  }
  if (!PrepareDirectory(icqproto::SocketDirectory(path_), error)) return false;

  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path_ + ": exists and is not a socket";
      return false;
    }
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool answered = ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(probe);
    if (answered) {
      error = path_ + ": is in use by another icqsim";
      return false;
    }
    // Left behind by an icqsim that was killed.
    ::unlink(path_.c_str());
  }

  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  mode_t old = ::umask(0177);
  int bound = ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  int bindErrno = errno;
  ::umask(old);
  if (bound != 0) {
    error = path_ + (bindErrno == EADDRINUSE
                         ? ": is in use by another icqsim"
                         : std::string(": cannot listen: ") + std::strerror(bindErrno));
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  ::chmod(path_.c_str(), 0600);
  if (::listen(listener_, 64) != 0) {
    error = path_ + ": cannot listen: " + std::strerror(errno);
    return false;
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  signals_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

void Server::Run(const std::function<void(const std::string &)> &onLine) {
  std::vector<pollfd> fds;
  while (running_) {
    fds.clear();
    fds.push_back({signals_, POLLIN, 0});
    fds.push_back({listener_, POLLIN, 0});
    fds.push_back({consoleOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
    for (auto &c : connections_) {
      short events = POLLIN;
      if (c->outStart < c->out.size()) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) Accept();
    if (fds[2].revents) ReadConsole(onLine);
    // Connections accepted above come after the polled ones and wait for the next round.
    for (std::size_t i = 3; i < fds.size(); ++i) {
      Connection &c = *connections_[i - 3];
      if (c.dead) continue;
      if (fds[i].revents & POLLOUT) Flush(c);
      if (!c.dead && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) Readable(c);
    }
    std::erase_if(connections_, [](const std::unique_ptr<Connection> &c) { return c->dead; });
  }
}

void Server::ReadConsole(const std::function<void(const std::string &)> &onLine) {
  char buf[4096];
  ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
  if (n <= 0) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // The console is gone; serving goes on until a signal.
    consoleOpen_ = false;
    if (!consoleBuffer_.empty()) onLine(consoleBuffer_);
    consoleBuffer_.clear();
    return;
  }
  consoleBuffer_.append(buf, static_cast<std::size_t>(n));
  std::size_t pos;
  while (running_ && (pos = consoleBuffer_.find('\n')) != std::string::npos) {
    std::string line = consoleBuffer_.substr(0, pos);
    consoleBuffer_.erase(0, pos + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    onLine(line);
  }
}

void Server::Accept() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
      Say("refused a connection from uid " + std::to_string(peer.uid));
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    connections_.push_back(std::move(c));
  }
}

void Server::Readable(Connection &c) {
  uint8_t buf[65536];
  // The peer's last frames may arrive together with its hang-up: they are served first.
  bool hungUp = false;
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
    if (n > 0) {
      c.in.insert(c.in.end(), buf, buf + n);
      if (static_cast<std::size_t>(n) < sizeof(buf)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    hungUp = true;
    break;
  }
  Message m;
  while (!c.dead && !c.closing) {
    const uint8_t *data = c.in.data() + c.inStart;
    std::size_t size = c.in.size() - c.inStart;
    if (c.greeted && c.role == Role::Raw) {
      if (size < c.rawRequest) break;
      c.inStart += c.rawRequest;
      Queue(c, c.rawReply);
      continue;
    }
    std::size_t used;
    icqproto::Status s = icqproto::DecodeFrame(data, size, m, used);
    if (s == icqproto::Status::NeedMore) break;
    if (s != icqproto::Status::Ok) {
      Drop(c, std::string("dropped a connection: ") + icqproto::StatusName(s));
      return;
    }
    c.inStart += used;
    Handle(c, m);
  }
  if (hungUp && !c.dead) {
    if (c.subscribed) Say("notifications off (library gone)");
    Drop(c, "");
    return;
  }
  if (c.inStart == c.in.size()) {
    c.in.clear();
    c.inStart = 0;
  } else if (c.inStart > (1u << 20)) {
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(c.inStart));
    c.inStart = 0;
  }
}

void Server::Handle(Connection &c, const Message &m) {
  if (!c.greeted) {
    if (!icqproto::IsCompatibleHello(m) || m.ints[2] < 0 || m.ints[2] > 2) {
      Say("refused a library of another protocol version");
      c.closing = true;
      Queue(c, icqproto::MakeWelcome(false));
      return;
    }
    c.greeted = true;
    c.role = static_cast<Role>(m.ints[2]);
    if (c.role == Role::Raw) {
      if (m.ints.size() != 5 || m.ints[3] <= 0 || m.ints[4] <= 0 ||
          static_cast<uint32_t>(m.ints[3]) > icqproto::kMaxPayload ||
          static_cast<uint32_t>(m.ints[4]) > icqproto::kMaxPayload) {
        Drop(c, "dropped a connection: malformed message");
        return;
      }
      c.rawRequest = static_cast<std::size_t>(m.ints[3]);
      c.rawReply.assign(static_cast<std::size_t>(m.ints[4]), 0x5a);
    }
    Queue(c, icqproto::MakeWelcome(true));
    return;
  }
  if (c.role == Role::Notifications) {
    if (m.op == Op::Subscribe && !c.subscribed) {
      if (state_.failing.count("RegisterNotify")) {
        Say("RegisterNotify: failing as asked");
        Queue(c, icqproto::MakeReply(false));
        return;
      }
      c.subscribed = true;
      for (uint8_t n : m.bytes)
        c.numbers.set(n);
      Say("notifications on: " + NumberList(m.bytes) + " (version " + std::to_string(m.ints[0]) +
          ")");
      Queue(c, icqproto::MakeReply(true));
    } else if (m.op == Op::Unsubscribe && c.subscribed) {
      c.subscribed = false;
      c.numbers.reset();
      Say("notifications off");
    } else {
      Drop(c, "dropped a connection: unexpected message");
    }
    return;
  }
  if (!Service::IsRequest(m.op)) {
    Drop(c, "dropped a connection: unexpected message");
    return;
  }
  service_.Answer(m, [&](const Message &reply) { Queue(c, reply); });
}

int Server::Notify(int number, ArgKind kind, int32_t value, const std::string &text) {
  if (number < 0 || number > 255) return 0;
  Message m;
  m.op = Op::Notify;
  m.ints = {number, static_cast<int32_t>(kind), value};
  if (kind == ArgKind::Text) m.texts.push_back(text);
  std::vector<uint8_t> frame;
  if (!icqproto::AppendFrame(m, frame)) return 0;
  int sent = 0;
  for (auto &c : connections_) {
    if (c->dead || !c->subscribed || !c->numbers.test(number)) continue;
    Queue(*c, frame);
    // Queueing drops a connection that has hung up or stopped reading: not reached.
    if (!c->dead) ++sent;
  }
  return sent;
}

void Server::Queue(Connection &c, const Message &m) {
  frame_.clear();
  if (icqproto::AppendFrame(m, frame_))
    Queue(c, frame_);
  else
    Drop(c, "dropped a connection: reply too large");
}

void Server::Queue(Connection &c, const std::vector<uint8_t> &bytes) {
  if (c.dead) return;
  std::size_t sent = 0;
  // Straight from the caller's bytes when nothing waits before them; only what the socket
  // does not take now is copied.
  if (c.outStart == c.out.size()) {
    while (sent < bytes.size()) {
      ssize_t n = ::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        Drop(c, "");
        return;
      }
    }
    if (sent == bytes.size()) {
      if (c.closing) Drop(c, "");
      return;
    }
  }
  if (c.out.size() - c.outStart + bytes.size() - sent > kMaxQueued) {
    Drop(c, "dropped a connection that stopped reading");
    return;
  }
  c.out.insert(c.out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
}

void Server::Flush(Connection &c) {
  while (c.outStart < c.out.size()) {
    ssize_t n = ::send(c.fd, c.out.data() + c.outStart, c.out.size() - c.outStart, MSG_NOSIGNAL);
    if (n > 0) {
      c.outStart += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    Drop(c, "");
    return;
  }
  c.out.clear();
  c.outStart = 0;
  if (c.closing) Drop(c, "");
}

void Server::Drop(Connection &c, const std::string &why) {
  if (c.dead) return;
  if (!why.empty()) Say(why);
  ::close(c.fd);
  c.fd = -1;
  c.dead = true;
}

} // namespace icqsim
