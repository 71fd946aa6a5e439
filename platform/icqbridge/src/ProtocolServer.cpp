// SPDX-License-Identifier: GPL-2.0-or-later
#include "ProtocolServer.h"

#include <icqproto/Frame.h>
#include <icqproto/SocketPath.h>

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace icqbridge {

using icqproto::Message;
using icqproto::Op;
using icqproto::Role;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadSize = 64u << 10;
constexpr std::size_t kKeptCapacity = 64u << 10;
constexpr std::size_t kMaxConnections = 512;

bool FillAddress(const std::string &path, sockaddr_un &addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

} // namespace

struct ProtocolServer::Connection {
  ProtocolServer *server = nullptr;
  int fd = -1;
  unsigned source = 0;
  unsigned watching = 0; // the conditions source watches
  bool greeted = false;
  Clock::time_point opened;
  Role role = Role::Calls;
  uint32_t capabilities = 0;
  bool subscribed = false;
  std::bitset<256> numbers;
  std::vector<uint8_t> in;
  std::size_t inStart = 0;
  std::size_t counted = 0;
  Clock::time_point lastInput;
  std::vector<uint8_t> out;
  std::size_t outStart = 0;
  icqproto::Backlog backlog;
  bool closing = false;
  bool dead = false;

  bool Sending() const { return outStart < out.size(); }
  bool Waiting() const { return Sending() || !backlog.Empty(); }
  bool HoldsInput() const { return inStart < in.size(); }
  // Requests are answered one at a time: the next waits, unread, while an answer goes out.
  bool Held() const { return greeted && role == Role::Calls && Sending(); }
};

ProtocolServer::ProtocolServer(std::string path, Answer answer, Log log)
    : path_(std::move(path)), answer_(std::move(answer)), log_(std::move(log)) {}

ProtocolServer::~ProtocolServer() {
  for (auto &c : connections_) {
    if (c->source) g_source_remove(c->source);
    if (c->fd >= 0) ::close(c->fd);
  }
  if (sweepSource_) g_source_remove(sweepSource_);
  if (collectSource_) g_source_remove(collectSource_);
  if (listenerSource_) g_source_remove(listenerSource_);
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(path_.c_str());
  }
}

bool ProtocolServer::Listen(std::string &error) {
  sockaddr_un addr;
  if (!FillAddress(path_, addr)) {
    error = path_ + ": not a usable socket path (empty, or longer than " +
            std::to_string(sizeof(addr.sun_path) - 1) + " bytes)";
    return false;
  }
  // The folder is the only guard against other users before the peer check.
  const std::string dir = icqproto::SocketDirectory(path_);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = dir + ": cannot create the socket's folder: " + std::strerror(errno);
    return false;
  }
  if (!icqproto::IsPrivateDirectory(dir, error)) {
    error += "; refusing to listen there";
    return false;
  }
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path_ + ": exists and is not a socket";
      return false;
    }
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int probed = ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    const int probeErrno = errno;
    ::close(probe);
    if (probed == 0 || probeErrno == EAGAIN || probeErrno == EINPROGRESS) {
      error = path_ + ": is in use by another icqbridge or icqsim";
      return false;
    }
    // Left behind by one that was killed.
    if (probeErrno == ECONNREFUSED) ::unlink(path_.c_str());
  }
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const mode_t old = ::umask(0177);
  const int bound = ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  const int bindErrno = errno;
  ::umask(old);
  if (bound != 0 || ::listen(listener_, 64) != 0) {
    error = path_ + (bound != 0 && bindErrno == EADDRINUSE
                         ? ": is in use by another icqbridge or icqsim"
                         : std::string(": cannot listen: ") +
                               std::strerror(bound != 0 ? bindErrno : errno));
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  listenerSource_ = g_unix_fd_add(listener_, G_IO_IN, &ProtocolServer::OnListener, this);
  sweepSource_ = g_timeout_add(250, &ProtocolServer::OnSweep, this);
  return true;
}

int ProtocolServer::OnListener(int, GIOCondition, void *self) {
  static_cast<ProtocolServer *>(self)->Accept();
  return G_SOURCE_CONTINUE;
}

int ProtocolServer::OnConnection(int, GIOCondition condition, void *data) {
  auto &c = *static_cast<Connection *>(data);
  ProtocolServer &s = *c.server;
  if (condition & G_IO_OUT) s.Flush(c);
  if (!c.dead && (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR))) s.Readable(c);
  if (!c.dead) s.Watch(c);
  // When Watch or Drop removed this source, GLib ends it whatever is returned.
  return G_SOURCE_CONTINUE;
}

int ProtocolServer::OnCollect(void *self) {
  auto &s = *static_cast<ProtocolServer *>(self);
  s.collectSource_ = 0;
  std::erase_if(s.connections_, [](const std::unique_ptr<Connection> &c) { return c->dead; });
  return G_SOURCE_REMOVE;
}

int ProtocolServer::OnSweep(void *self) {
  auto &s = *static_cast<ProtocolServer *>(self);
  const Clock::time_point now = Clock::now();
  for (auto &c : s.connections_) {
    if (c->dead) continue;
    if (!c->greeted && !c->closing && now - c->opened >= s.greetingTimeout_)
      s.Drop(*c, "dropped a connection that did not greet within " +
                     std::to_string(s.greetingTimeout_.count()) + " ms");
    else if (c->HoldsInput() && !c->Held() && now - c->lastInput >= s.partialTimeout_)
      s.Drop(*c, "dropped a connection that sent part of a frame and then nothing for " +
                     std::to_string(s.partialTimeout_.count()) + " ms");
  }
  return G_SOURCE_CONTINUE;
}

void ProtocolServer::Accept() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    socklen_t len = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
      log_("refused a connection from uid " + std::to_string(peer.uid));
      ::close(fd);
      continue;
    }
    if (connections_.size() >= kMaxConnections) {
      log_("refused a connection: " + std::to_string(kMaxConnections) + " are open");
      ::close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    c->server = this;
    c->fd = fd;
    c->lastInput = c->opened = Clock::now();
    Watch(*c);
    connections_.push_back(std::move(c));
  }
}

// Watches for input unless the connection is held, and for room to write while it sends.
void ProtocolServer::Watch(Connection &c) {
  unsigned want = 0;
  if (!c.Held() && !c.closing) want |= G_IO_IN;
  if (c.Waiting()) want |= G_IO_OUT;
  if (c.source && want == c.watching) return;
  if (c.source) g_source_remove(c.source);
  c.watching = want;
  // Hang-ups and errors are reported whatever is asked for.
  c.source =
      g_unix_fd_add(c.fd, static_cast<GIOCondition>(want), &ProtocolServer::OnConnection, &c);
}

void ProtocolServer::Readable(Connection &c) {
  bool hungUp = false;
  for (std::size_t got = 0; got < (1u << 20);) {
    const std::size_t at = c.in.size();
    c.in.resize(at + kReadSize);
    const ssize_t n = ::recv(c.fd, c.in.data() + at, kReadSize, 0);
    c.in.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      c.lastInput = Clock::now();
      Account(c);
      if (c.dead) return;
      if (static_cast<std::size_t>(n) < kReadSize) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    hungUp = true;
    break;
  }
  Serve(c);
  if (hungUp && !c.dead) {
    if (c.subscribed) log_("notifications off (library gone)");
    Drop(c, "");
  }
}

void ProtocolServer::Serve(Connection &c) {
  Message m;
  while (!c.dead && !c.closing && !c.Held()) {
    const uint8_t *data = c.in.data() + c.inStart;
    const std::size_t size = c.in.size() - c.inStart;
    std::size_t used;
    const icqproto::Status s = icqproto::DecodeFrame(data, size, m, used);
    if (s == icqproto::Status::NeedMore) break;
    if (s != icqproto::Status::Ok) {
      Drop(c, std::string("dropped a connection: ") + icqproto::StatusName(s));
      return;
    }
    c.inStart += used;
    Handle(c, m);
  }
  if (c.dead) return;
  if (c.inStart == c.in.size()) {
    c.in.clear();
    c.inStart = 0;
    if (c.in.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(c.in);
  } else if (c.inStart > 0) {
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(c.inStart));
    c.inStart = 0;
  }
  Account(c);
}

void ProtocolServer::Account(Connection &c) {
  partialBytes_ = partialBytes_ - c.counted + c.in.capacity();
  c.counted = c.in.capacity();
  while (partialBytes_ > kMaxPartialFrames) {
    Connection *most = nullptr;
    for (auto &other : connections_)
      if (!other->dead && (!most || other->counted > most->counted)) most = other.get();
    if (!most) break;
    Drop(*most, "dropped the connection holding the most of a partial frame");
  }
}

void ProtocolServer::Handle(Connection &c, const Message &m) {
  frame_.clear();
  if (!c.greeted) {
    const icqproto::Greeting g = icqproto::AnswerHello(m, info_);
    icqproto::AppendFrame(g.welcome, frame_);
    if (!g.accepted) {
      log_("refused a library: " + g.why);
      c.closing = true;
    } else {
      c.greeted = true;
      c.role = g.role;
      c.capabilities = g.capabilities;
      if (c.role == Role::Notifications)
        ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &icqproto::kNotificationSendBuffer,
                     sizeof(icqproto::kNotificationSendBuffer));
    }
    Queue(c, frame_);
    return;
  }
  if (c.role == Role::Notifications) {
    if (m.op == Op::Subscribe && !c.subscribed) {
      c.subscribed = true;
      std::string list;
      for (uint8_t n : m.bytes) {
        c.numbers.set(n);
        list += (list.empty() ? "" : ",") + std::to_string(n);
      }
      log_("notifications on: " + list + " (version " + std::to_string(m.ints[0]) + ")");
      Message reply = c.capabilities & icqproto::kNotificationSequence
                          ? icqproto::MakeReply(true, static_cast<int32_t>(notified_))
                          : icqproto::MakeReply(true);
      reply.number = m.number;
      icqproto::AppendFrame(reply, frame_);
      Queue(c, frame_);
    } else if (m.op == Op::Unsubscribe && c.subscribed) {
      c.subscribed = false;
      c.numbers.reset();
      c.backlog.Clear();
      log_("notifications off");
    } else {
      Drop(c, "dropped a connection: unexpected message");
    }
    return;
  }
  if (m.op < Op::GetVersion || m.op > Op::SetOwnerPhoneState) {
    Drop(c, "dropped a connection: unexpected message");
    return;
  }
  answer_(m, frame_);
  if (frame_.empty()) icqproto::AppendFrame(icqproto::MakeReply(false), frame_);
  // The answer is made without the request's number, which each of its frames echoes.
  icqproto::StampNumber(frame_.data(), frame_.size(), m.number);
  Queue(c, frame_);
}

int ProtocolServer::Notify(int number, icqproto::ArgKind kind, int32_t value,
                           const std::string &text) {
  if (number < 0 || number > 255) return 0;
  // Kept below 2^31, so that it fits the reply to Subscribe as an integer.
  notified_ = notified_ == INT32_MAX ? 1 : notified_ + 1;
  Message m;
  m.op = Op::Notify;
  m.ints = {number, static_cast<int32_t>(kind), value};
  if (kind == icqproto::ArgKind::Text) m.texts.push_back(text);
  std::vector<uint8_t> numbered, unnumbered;
  if (!icqproto::AppendFrame(m, unnumbered)) return 0;
  numbered = unnumbered;
  icqproto::StampNumber(numbered.data(), numbered.size(), notified_);
  int sent = 0;
  for (auto &c : connections_) {
    if (c->dead || !c->subscribed || !c->numbers.test(static_cast<std::size_t>(number))) continue;
    const std::vector<uint8_t> &frame =
        c->capabilities & icqproto::kNotificationSequence ? numbered : unnumbered;
    if (!c->backlog.Empty() ||
        c->out.size() - c->outStart + frame.size() > icqproto::kNotificationsAhead) {
      if (c->backlog.Add(number, kind, value, text, notified_)) {
        Watch(*c);
        ++sent;
      } else {
        Drop(*c,
             "dropped a subscriber that fell behind by more than " + icqproto::Backlog::Bounds());
      }
      continue;
    }
    Queue(*c, frame);
    if (!c->dead) {
      Watch(*c);
      ++sent;
    }
  }
  return sent;
}

int ProtocolServer::Subscribers(int number) const {
  int n = 0;
  for (const auto &c : connections_)
    if (!c->dead && c->subscribed && number >= 0 && number < 256 &&
        c->numbers.test(static_cast<std::size_t>(number)))
      ++n;
  return n;
}

void ProtocolServer::Queue(Connection &c, const std::vector<uint8_t> &bytes) {
  if (c.dead) return;
  std::size_t sent = 0;
  // Straight from the caller's bytes when nothing waits before them.
  if (!c.Sending()) {
    while (sent < bytes.size()) {
      const ssize_t n = ::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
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
  c.out.insert(c.out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
}

void ProtocolServer::Flush(Connection &c) {
  for (;;) {
    while (c.Sending()) {
      const ssize_t n =
          ::send(c.fd, c.out.data() + c.outStart, c.out.size() - c.outStart, MSG_NOSIGNAL);
      if (n > 0) {
        c.outStart += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        Drop(c, "");
        return;
      }
    }
    c.out.clear();
    c.outStart = 0;
    if (c.backlog.Empty()) break;
    // Encoded only now, so that what goes out is as recent as it can be.
    c.backlog.Encode(c.out, icqproto::kBacklogChunk,
                     (c.capabilities & icqproto::kNotificationSequence) != 0);
  }
  if (c.out.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(c.out);
  if (c.closing) {
    Drop(c, "");
    return;
  }
  // Requests that came while the answer before them went out.
  if (c.HoldsInput()) Serve(c);
}

void ProtocolServer::Drop(Connection &c, const std::string &why) {
  if (c.dead) return;
  if (!why.empty()) log_(why);
  if (c.source) g_source_remove(c.source);
  c.source = 0;
  ::close(c.fd);
  c.fd = -1;
  c.dead = true;
  partialBytes_ -= c.counted;
  c.counted = 0;
  std::vector<uint8_t>().swap(c.in);
  std::vector<uint8_t>().swap(c.out);
  c.backlog.Clear();
  Collect();
}

// The connections dropped are freed from an idle source of their own, when none of their
// callbacks is running.
void ProtocolServer::Collect() {
  if (!collectSource_) collectSource_ = g_idle_add(&ProtocolServer::OnCollect, this);
}

void AppendUserList(const std::vector<TBSICQAPI_User> &users, std::vector<uint8_t> &out,
                    std::size_t budget) {
  icqproto::SplitUserList(
      users, [&](const Message &m) { icqproto::AppendFrame(m, out); }, budget);
}

void AppendGroupList(const std::vector<icqproto::Group> &groups, std::vector<uint8_t> &out,
                     std::size_t budget) {
  icqproto::SplitGroupList(
      groups, [&](const Message &m) { icqproto::AppendFrame(m, out); }, budget);
}

} // namespace icqbridge
