// SPDX-License-Identifier: GPL-2.0-or-later
#include "ProtocolServer.h"

#include <icqproto/Frame.h>
#include <icqproto/Listen.h>
#include <icqproto/SocketPath.h>

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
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

// A source for one descriptor, whose conditions change in place, and that may recurse: GLib
// takes a source that may not out of its poll set while it is dispatched and puts it back
// after, and each of those wakes the loop, which then reads its wake-up too: three system
// calls more for every request. The callbacks run no loop of their own, so they never recurse.
struct FdSource {
  GSource source;
  int fd;
  gpointer tag;
};

gboolean DispatchFd(GSource *source, GSourceFunc callback, gpointer data) {
  auto *s = reinterpret_cast<FdSource *>(source);
  auto *handler = reinterpret_cast<GUnixFDSourceFunc>(reinterpret_cast<void (*)()>(callback));
  return handler(s->fd, g_source_query_unix_fd(source, s->tag), data);
}

GSourceFuncs fdSourceFuncs = {nullptr, nullptr, DispatchFd, nullptr, nullptr, nullptr};

// Attaches a source for fd to the default context; id is what g_source_remove takes.
FdSource *WatchFd(int fd, GIOCondition condition, GUnixFDSourceFunc handler, void *data,
                  unsigned &id) {
  GSource *source = g_source_new(&fdSourceFuncs, sizeof(FdSource));
  auto *s = reinterpret_cast<FdSource *>(source);
  s->fd = fd;
  s->tag = g_source_add_unix_fd(source, fd, condition);
  g_source_set_callback(
      source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(handler)), data, nullptr);
  g_source_set_can_recurse(source, TRUE);
  id = g_source_attach(source, nullptr);
  // The context holds it from now on, until g_source_remove.
  g_source_unref(source);
  return s;
}

} // namespace

struct ProtocolServer::Connection {
  ProtocolServer *server = nullptr;
  int fd = -1;
  unsigned source = 0;
  FdSource *watch = nullptr; // the source, while it is attached
  unsigned watching = 0;     // the conditions it watches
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
  listener_ = icqproto::ListenOnSocket(path_, "another icqbridge or icqsim", error);
  if (listener_ < 0) return false;
  WatchFd(listener_, G_IO_IN, &ProtocolServer::OnListener, this, listenerSource_);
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
  // When Drop removed this source, GLib ends it whatever is returned.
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
  c.watching = want;
  // Hang-ups and errors are reported whatever is asked for.
  if (c.source)
    g_source_modify_unix_fd(&c.watch->source, c.watch->tag, static_cast<GIOCondition>(want));
  else
    c.watch =
        WatchFd(c.fd, static_cast<GIOCondition>(want), &ProtocolServer::OnConnection, &c, c.source);
}

void ProtocolServer::Readable(Connection &c) {
  bool hungUp = false;
  // Read into a buffer of the server's own and copied from there: only the bytes that came are
  // written to the connection's input, never a whole read's size of zeros first.
  if (read_.empty()) read_.resize(kReadSize);
  for (std::size_t got = 0; got < (1u << 20);) {
    const ssize_t n = ::recv(c.fd, read_.data(), read_.size(), 0);
    if (n > 0) c.in.insert(c.in.end(), read_.data(), read_.data() + n);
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
  c.watch = nullptr;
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
