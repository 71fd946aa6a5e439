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

namespace {

// "1 request", "2 requests".
std::string Counted(unsigned long n, const char *noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

constexpr std::size_t kReadSize = 64u << 10;
constexpr std::size_t kMaxConnections = 512;
// What a calls connection's socket is asked to hold once an answer is larger than its buffer
// (the system may give less): an online list of 1,000 contacts is 0.6 MB, twice the usual
// default, and goes out in one write instead of a write each time the library has read some.
constexpr int kCallsSendBuffer = 4 << 20;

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

// Marks the server at work for as long as it lives, so that ServeReads, reached from libpurple
// while an answer is made, does nothing.
class Busy {
public:
  explicit Busy(bool &busy) : busy_(busy), was_(busy) { busy_ = true; }
  ~Busy() { busy_ = was_; }
  Busy(const Busy &) = delete;
  Busy &operator=(const Busy &) = delete;

private:
  bool &busy_;
  bool was_;
};

} // namespace

struct ProtocolServer::Connection {
  ProtocolServer *server = nullptr;
  int fd = -1;
  unsigned source = 0;
  FdSource *watch = nullptr;  // the source, while it is attached
  unsigned watching = 0;      // the conditions it watches
  bool greeted = false;       // as the server last saw its session
  std::size_t sendBuffer = 0; // a calls connection's send buffer, 0 once raised
  std::unique_ptr<icqproto::Session> session;
  bool dead = false;
};

ProtocolServer::ProtocolServer(std::string path, Answer answer, Log log)
    : path_(std::move(path)), answer_(std::move(answer)), log_(std::move(log)) {
  settings_.partialBytes = &partialBytes_;
  settings_.latestNotice = &notified_;
}

bool ProtocolServer::Responder::Respond(const Message &request, icqproto::Outbox &out) {
  if (server_.inside_) ++server_.answeredInside_;
  // Encoded straight into what waits to go out.
  std::vector<uint8_t> &frames = out.Tail();
  const std::size_t before = frames.size();
  server_.answer_(request, frames);
  if (frames.size() == before) return out.Add(icqproto::MakeReply(false));
  // The answer is made without the request's number, which each of its frames echoes.
  out.Appended(before, true);
  return true;
}

bool ProtocolServer::Responder::Subscribe(int32_t version, const std::vector<uint8_t> &numbers) {
  std::string list;
  for (uint8_t n : numbers)
    list += (list.empty() ? "" : ",") + std::to_string(n);
  server_.log_("notifications on: " + list + " (version " + std::to_string(version) + ")");
  return true;
}

void ProtocolServer::Responder::Unsubscribe(bool gone) {
  server_.log_(gone ? "notifications off (library gone)" : "notifications off");
}

ProtocolServer::~ProtocolServer() {
  for (auto &c : connections_) {
    if (c->source) g_source_remove(c->source);
    if (c->fd >= 0) ::close(c->fd);
  }
  if (sweepSource_) g_source_remove(sweepSource_);
  if (liftSource_) g_source_remove(liftSource_);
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
  const Busy busy(s.busy_);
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
  const Busy busy(s.busy_);
  const Clock::time_point now = Clock::now();
  for (auto &c : s.connections_) {
    if (c->dead) continue;
    c->session->Tick(now);
    if (c->session->state() == icqproto::Session::Closed) s.Flush(*c);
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
    c->session = std::make_unique<icqproto::Session>(responder_, settings_, Clock::now());
    Watch(*c);
    connections_.push_back(std::move(c));
  }
}

// Watches for input unless the connection is held, and for room to write while it sends.
void ProtocolServer::Watch(Connection &c) {
  unsigned want = 0;
  if (c.session->Reading()) want |= G_IO_IN;
  if (c.session->Waiting()) want |= G_IO_OUT;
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
  // Read into a buffer of the server's own and handed from there: only the bytes that came are
  // written to the connection's input, never a whole read's size of zeros first.
  if (read_.empty()) read_.resize(kReadSize);
  for (std::size_t got = 0; got < (1u << 20) && c.session->Reading();) {
    const ssize_t n = ::recv(c.fd, read_.data(), read_.size(), 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      c.session->Received(read_.data(), static_cast<std::size_t>(n), Clock::now());
      Account();
      if (c.dead) return;
      if (static_cast<std::size_t>(n) < kReadSize) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The peer's last requests may arrive together with its hang-up: they are served first.
    c.session->HungUp();
    break;
  }
  Flush(c);
}

void ProtocolServer::Account() {
  while (partialBytes_ > icqproto::kMaxPartialFrames) {
    Connection *most = nullptr;
    for (auto &other : connections_)
      if (!other->dead && (!most || other->session->Holding() > most->session->Holding()))
        most = other.get();
    if (!most || most->session->Holding() == 0) break;
    most->session->Close("dropped the connection holding the most of a partial frame");
    Flush(*most);
  }
}

int ProtocolServer::Notify(int number, icqproto::ArgKind kind, int32_t value,
                           const std::string &text) {
  if (number < 0 || number > 255) return 0;
  const Busy busy(busy_);
  const uint32_t sequence = icqproto::Notice::Next(notified_);
  notified_ = sequence;
  const icqproto::Notice notice(number, kind, value, text, sequence);
  if (!notice.Valid()) return 0;
  int sent = 0;
  for (auto &c : connections_) {
    if (c->dead || !c->session->Wants(number)) continue;
    const bool pushed = c->session->Push(notice);
    Flush(*c);
    if (pushed && !c->dead) {
      Watch(*c);
      ++sent;
    }
  }
  return sent;
}

// Sound because it runs where the bridge's state is whole (between two buddies of the roster,
// with the buddy list, the numbers and the online set as a sign-on with fewer contacts so far
// would leave them) and answers only from that state: the replies are the ones the loop's
// next turn would give if the parse stopped here, the lists still leave out every contact
// whose number is not yet on disk, and giving a number or scheduling the table's save only
// adds a timer. Nothing of libpurple's loop runs (no timer, no other source, no protocol
// work), unlike a nested run of GLib's loop, and no notification is pushed: they stay batched
// for the loop's turn. A request that changes state would call into libpurple (a message, a
// file, the owner's status) in the middle of its parse, so it waits, with everything behind
// it on its connection since replies go in order; the sessions are limited until an idle
// source of high priority, the first thing of the loop's next turn, lifts the limits and
// serves what waits. Connections are not accepted and not timed out from here.
void ProtocolServer::ServeReads() {
  if (busy_ || connections_.empty()) return;
  const Clock::time_point now = Clock::now();
  if (now - lastReads_ < kReadsEvery) return;
  lastReads_ = now;
  const Busy busy(busy_);
  inside_ = true;
  bool limited = false;
  // Drop only marks a connection: none leaves the vector while this runs.
  for (auto &c : connections_) {
    if (c->dead) continue;
    icqproto::Session &s = *c->session;
    // A subscriber asks for nothing that could be answered here.
    if (s.Greeted() && s.role() == Role::Notifications) continue;
    if (!s.Limited()) s.Limit(&ProtocolServer::IsRead);
    limited = true;
    // The answers of the last time first, then what has come since.
    Flush(*c);
    if (!c->dead && s.Reading()) Readable(*c);
    if (!c->dead) Watch(*c);
  }
  inside_ = false;
  if (limited && !liftSource_)
    liftSource_ = g_idle_add_full(G_PRIORITY_HIGH, &ProtocolServer::OnLift, this, nullptr);
}

int ProtocolServer::OnLift(void *self) {
  auto &s = *static_cast<ProtocolServer *>(self);
  s.liftSource_ = 0;
  const Busy busy(s.busy_);
  unsigned waited = 0;
  for (auto &c : s.connections_) {
    if (c->dead || !c->session->Limited()) continue;
    if (c->session->Deferred()) ++waited;
    c->session->Limit(nullptr);
    s.Flush(*c);
    if (!c->dead) s.Watch(*c);
  }
  if (s.answeredInside_ || waited)
    s.log_("answered " + Counted(s.answeredInside_, "request") +
           " that read during a long turn of the loop; " + Counted(waited, "connection") +
           " waited for its end with one that changes state");
  s.answeredInside_ = 0;
  return G_SOURCE_REMOVE;
}

bool ProtocolServer::IsRead(const Message &message) {
  switch (message.op) {
  case Op::Hello:
  case Op::GetVersion:
  case Op::GetFullOwnerData:
  case Op::GetFullUserData:
  case Op::GetOnlineListDetails:
  case Op::GetGroupOnlineListDetails:
  case Op::GetDockingState:
  case Op::GetOnlineListPlacement:
  case Op::GetOnlineListType:
  case Op::GetWindowHandle:
  case Op::GetFirewallSettings:
    return true;
  default:
    return false;
  }
}

int ProtocolServer::Subscribers(int number) const {
  int n = 0;
  for (const auto &c : connections_)
    if (!c->dead && c->session->Wants(number)) ++n;
  return n;
}

void ProtocolServer::Flush(Connection &c) {
  if (c.dead) return;
  icqproto::Session &s = *c.session;
  if (!c.greeted && s.Greeted()) {
    c.greeted = true;
    // A subscriber's output waits in its session, where it is folded; the socket holds little.
    if (s.role() == Role::Notifications) {
      ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &icqproto::kNotificationSendBuffer,
                   sizeof(icqproto::kNotificationSendBuffer));
    } else {
      int size = 0;
      socklen_t len = sizeof(size);
      if (::getsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &size, &len) == 0 && size > 0)
        c.sendBuffer = static_cast<std::size_t>(size);
    }
  }
  icqproto::Outbox &out = s.Output();
  // Raised once, for the first answer the buffer cannot take whole: most connections never
  // need it, and what it holds would otherwise wait in the session.
  if (c.sendBuffer && out.Size() > c.sendBuffer && s.role() == Role::Calls) {
    ::setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &kCallsSendBuffer, sizeof(kCallsSendBuffer));
    c.sendBuffer = 0;
  }
  while (!out.Empty()) {
    icqproto::Outbox::Piece piece[1];
    out.Pieces(piece, 1);
    const ssize_t n = ::send(c.fd, piece[0].data, piece[0].size, MSG_NOSIGNAL);
    if (n > 0) {
      s.Sent(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      Drop(c, s.state() == icqproto::Session::Closed ? s.Why() : "");
      return;
    }
  }
  if (s.state() == icqproto::Session::Closed) Drop(c, s.Why());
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
  c.session.reset();
  Collect();
}

// The connections dropped are freed from an idle source of their own, when none of their
// callbacks is running.
void ProtocolServer::Collect() {
  if (!collectSource_) collectSource_ = g_idle_add(&ProtocolServer::OnCollect, this);
}

} // namespace icqbridge
