#include "Server.h"

#include "ServerConnection.h"
#include "Text.h"

#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>
#include <icqproto/Greeting.h>

#ifndef ICQSIM_VERSION
#define ICQSIM_VERSION "0"
#endif

#include <algorithm>

namespace icqsim {

using icqproto::ArgKind;
using icqproto::Backlog;
using icqproto::kBacklogChunk;
using icqproto::kNotificationsAhead;
using icqproto::Message;
using icqproto::Op;
using icqproto::Role;

namespace {

// A subscriber whose frames wait beyond its backlog's care, or a connection that stops reading
// before it is greeted, is dropped rather than let grow without end. Connections of requests
// need no such bound: none is answered while the answer before it waits, so what they queue is
// one answer at most, whatever its length.
constexpr std::size_t kMaxQueued = 64u << 20;
// Buffers larger than this are given back once empty.
constexpr std::size_t kKeptCapacity = 64u << 10;
// A console line holds at most one text of a frame, and a little more for its command.
constexpr std::size_t kMaxConsoleLine = icqproto::kMaxPayload + 4096;

std::string NumberList(const std::vector<uint8_t> &numbers) {
  std::string list;
  for (uint8_t n : numbers)
    list += (list.empty() ? "" : ",") + std::to_string(n);
  return list;
}

std::string Mebibytes(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

void Release(std::vector<uint8_t> &buffer) {
  std::vector<uint8_t>().swap(buffer);
}

const char *RoleName(Role role) {
  switch (role) {
  case Role::Calls:
    return "calls";
  case Role::Notifications:
    return "notifications";
  }
  return "?";
}

std::string Tag(std::size_t number) {
  return "[" + std::to_string(number) + "] ";
}

} // namespace

std::string Server::LimitsHelp() {
  return "A subscriber that reads too slowly gets, once it catches up, the latest of each change "
         "of\nstate, every user changed and every file, in order; it is dropped when more than " +
         std::to_string(Backlog::kMaxFiles) + "\nfiles or users, or " +
         Mebibytes(Backlog::kMaxBytes) +
         ", wait for it. A connection that sends part of a request and then\nnothing for " +
         std::to_string(kPartialFrameTimeout.count() / 1000) +
         " s is dropped, as is the one holding the most when partial requests hold more\nthan " +
         Mebibytes(kMaxPartialFrames) + " together; one that has not greeted within " +
         std::to_string(icqproto::kGreetingTimeout.count() / 1000) +
         " s is closed. With no file\ndescriptor left, new connections are refused at once "
         "until some close. Output that\nstandard output does not take is dropped and counted, "
         "never waited for.";
}

Server::Connection &Server::Adopt(Link *link) {
  auto c = std::make_unique<Connection>();
  c->link = link;
  c->opened = Clock::now();
  c->number = ++connectionsSeen_;
  connections_.push_back(std::move(c));
  return *connections_.back();
}

void Server::Sweep() {
  std::erase_if(connections_, [](const std::unique_ptr<Connection> &c) { return c->dead; });
}

void Server::Received(Connection &c, const uint8_t *data, std::size_t size) {
  c.in.insert(c.in.end(), data, data + size);
  c.lastInput = Clock::now();
  // Counted as it grows, so that all the buffers together never pass their bound by more
  // than one piece.
  Account(c);
}

// Drops the connections that hold part of a frame and have sent nothing more for too long,
// and those that have not greeted in time.
void Server::Expire(Clock::time_point now) {
  for (auto &c : connections_) {
    if (c->dead) continue;
    if (!c->greeted && !c->closing && now - c->opened >= greetingTimeout_)
      Drop(*c, "dropped a connection that did not greet within " +
                   std::to_string(greetingTimeout_.count()) + " ms");
    else if (c->HoldsInput() && !c->Held() && now - c->lastInput >= partialTimeout_)
      Drop(*c, StalledWhy());
  }
}

std::string Server::StalledWhy() const {
  return "dropped a connection that sent part of a frame and then nothing for " +
         std::to_string(partialTimeout_.count()) + " ms";
}

Server::Clock::time_point Server::NextDeadline(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto &c : connections_) {
    if (!c->greeted && !c->closing) next = std::min(next, c->opened + greetingTimeout_);
    if (c->HoldsInput() && !c->Held()) next = std::min(next, c->lastInput + partialTimeout_);
  }
  if (now < listenerRestsUntil_) next = std::min(next, listenerRestsUntil_);
  return next;
}

int Server::WaitMilliseconds(Clock::time_point now) const {
  const Clock::time_point next = NextDeadline(now);
  if (next == Clock::time_point::max()) return -1;
  if (next <= now) return 0;
  // Rounded up, so that the wait never ends before the time it waits for.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 60000));
}

void Server::ConsoleInput(std::string_view data) {
  if (consoleSkipping_) {
    std::size_t end = data.find('\n');
    if (end == std::string_view::npos) return;
    data.remove_prefix(end + 1);
    consoleSkipping_ = false;
  }
  // Only the new bytes are searched, so a long line costs its length once.
  std::size_t from = consoleBuffer_.size();
  consoleBuffer_.append(data);
  std::size_t start = 0, pos;
  while (running_ && (pos = consoleBuffer_.find('\n', from)) != std::string::npos) {
    std::string line = consoleBuffer_.substr(start, pos - start);
    start = from = pos + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    RunLine(line);
  }
  consoleBuffer_.erase(0, start);
  if (consoleBuffer_.size() > kMaxConsoleLine) {
    Say("error: a console line longer than " + std::to_string(kMaxConsoleLine) +
        " bytes is ignored");
    consoleBuffer_.clear();
    consoleBuffer_.shrink_to_fit();
    consoleSkipping_ = true;
  }
}

void Server::ConsoleEnded() {
  // The console is gone; serving goes on until a stop signal.
  consoleOpen_ = false;
  if (!consoleBuffer_.empty() && !consoleSkipping_) {
    if (consoleBuffer_.back() == '\r') consoleBuffer_.pop_back();
    RunLine(consoleBuffer_);
  }
  consoleBuffer_.clear();
}

void Server::RunLine(const std::string &line) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  (*onLine_)(line);
}

void Server::Serve(Connection &c, bool hungUp) {
  Message m;
  // A peer that has hung up sends nothing more, so what it sent is all served at once.
  while (!c.dead && !c.closing && (hungUp || !c.Held())) {
    const uint8_t *data = c.in.data() + c.inStart;
    std::size_t size = c.in.size() - c.inStart;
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
  if (c.dead) return;
  if (c.greeted && c.role == Role::Calls && !c.closing && !c.Sending() && HandOff(c)) return;
  Compact(c.in, c.inStart);
  Account(c);
}

void Server::Compact(std::vector<uint8_t> &in, std::size_t &start) {
  if (start == in.size()) {
    in.clear();
    start = 0;
    if (in.capacity() > kKeptCapacity) Release(in);
  } else if (start > (1u << 20)) {
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start));
    start = 0;
  }
}

// Counts what c's input buffer holds now and, while all of them hold more than their bound
// together (those of the connections on threads of their own too), drops the connection of
// the loop that holds the most.
void Server::Account(Connection &c) {
  partialBytes_ = partialBytes_ - c.counted + c.in.capacity();
  c.counted = c.in.capacity();
  while (partialBytes_ + threadPartialBytes_ > kMaxPartialFrames) {
    Connection *most = nullptr;
    for (auto &other : connections_)
      if (!other->dead && (!most || other->counted > most->counted)) most = other.get();
    if (!most || most->counted == 0) break;
    Drop(*most, "dropped the connection holding the most of a partial frame (" +
                    std::to_string(most->counted) + " bytes; all of them held more than " +
                    Mebibytes(kMaxPartialFrames) + ")");
  }
}

void Server::Handle(Connection &c, const Message &m) {
  if (!c.greeted) {
    static const icqproto::ServerInfo info{"icqsim", ICQSIM_VERSION, "", ""};
    const icqproto::Greeting g = icqproto::AnswerHello(m, info);
    if (!g.accepted) {
      Say("refused a library: " + g.why);
      c.closing = true;
      Queue(c, g.welcome);
      return;
    }
    c.greeted = true;
    c.role = g.role;
    c.capabilities = g.capabilities;
    if (c.role == Role::Notifications) KeepTransportSmall(c);
    if (verbose_) Say(Tag(c.number) + "connected (" + RoleName(c.role) + ")");
    Queue(c, g.welcome);
    return;
  }
  c.answering = m.number;
  if (c.role == Role::Notifications) {
    if (m.op == Op::Subscribe && !c.subscribed) {
      bool failing;
      {
        std::lock_guard<std::mutex> lock(stateMutex_);
        failing = state_.failing.count("RegisterNotify") != 0;
      }
      if (failing) {
        Say("RegisterNotify: failing as asked");
        if (verbose_) Say(Tag(c.number) + "Subscribe: failed");
        Queue(c, icqproto::MakeReply(false));
        return;
      }
      c.subscribed = true;
      for (uint8_t n : m.bytes)
        c.numbers.set(n);
      Say("notifications on: " + NumberList(m.bytes) + " (version " + std::to_string(m.ints[0]) +
          ")");
      if (verbose_) Say(Tag(c.number) + "Subscribe: ok");
      Queue(c, c.capabilities & icqproto::kNotificationSequence
                   ? icqproto::MakeReply(true, static_cast<int32_t>(notified_))
                   : icqproto::MakeReply(true));
    } else if (m.op == Op::Unsubscribe && c.subscribed) {
      c.subscribed = false;
      c.numbers.reset();
      c.backlog.Clear();
      Say("notifications off");
      if (verbose_) Say(Tag(c.number) + "Unsubscribe");
    } else {
      Drop(c, "dropped a connection: unexpected message");
    }
    return;
  }
  if (!Service::IsRequest(m.op)) {
    Drop(c, "dropped a connection: unexpected message");
    return;
  }
  Answer(
      c.number, m, [&](const Message &reply) { Queue(c, reply); },
      [&](const Service::Frames &frames) { Queue(c, frames); });
}

void Server::Answer(std::size_t number, const Message &m, const Service::Send &send,
                    const Service::SendFrames &sendFrames) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!verbose_) {
    service_.Answer(m, send, sendFrames);
    return;
  }
  // The answer's last message carries the result; kept frames are only ever a success.
  const char *result = "ok";
  service_.Answer(
      m,
      [&](const Message &reply) {
        if (reply.op == Op::Reply) result = !reply.ints.empty() && reply.ints[0] ? "ok" : "failed";
        send(reply);
      },
      sendFrames);
  Say(Tag(number) + icqproto::ShapeOf(m.op)->name + ": " + result);
}

int Server::Notify(int number, ArgKind kind, int32_t value, const std::string &text) {
  if (number < 0 || number > 255) return 0;
  // Kept below 2^31, so that it fits the reply to Subscribe as an integer.
  notified_ = notified_ == INT32_MAX ? 1 : notified_ + 1;
  Message m;
  m.op = Op::Notify;
  m.ints = {number, static_cast<int32_t>(kind), value};
  if (kind == ArgKind::Text) m.texts.push_back(text);
  notice_.clear();
  noticeUnnumbered_.clear();
  int sent = 0;
  for (auto &c : connections_) {
    if (c->dead || !c->subscribed || !c->numbers.test(static_cast<std::size_t>(number))) continue;
    // Encoded once in each form, for the first subscriber that wants it; one that is too
    // large reaches nobody.
    const bool numbered = (c->capabilities & icqproto::kNotificationSequence) != 0;
    std::vector<uint8_t> &notice = numbered ? notice_ : noticeUnnumbered_;
    m.number = numbered ? notified_ : 0;
    if (notice.empty() && !icqproto::AppendFrame(m, notice)) return 0;
    if (!c->backlog.Empty() || c->out.size() - c->outStart + notice.size() > kNotificationsAhead) {
      if (c->backlog.Add(number, kind, value, text, notified_))
        ++sent;
      else
        Drop(*c, "dropped a subscriber that fell behind by more than " + Backlog::Bounds());
      continue;
    }
    Queue(*c, notice);
    // Queueing drops a connection that has hung up: not reached.
    if (!c->dead) ++sent;
  }
  return sent;
}

void Server::Queue(Connection &c, const Message &m) {
  frame_.clear();
  if (!icqproto::AppendFrame(m, frame_)) {
    Drop(c, "dropped a connection: reply too large");
    return;
  }
  icqproto::StampNumber(frame_.data(), frame_.size(), c.answering);
  Queue(c, frame_);
}

// Sends what the transport takes of bytes now, from sent on, without waiting; false when the
// peer is gone, and c dropped.
bool Server::SendNow(Connection &c, const std::vector<uint8_t> &bytes, std::size_t &sent) {
  while (sent < bytes.size()) {
    long n = Send(c, bytes.data() + sent, bytes.size() - sent, nullptr, 0);
    if (n < 0) {
      Drop(c, "");
      return false;
    }
    if (n == 0) return true;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The kept frames are shared, so they are copied to be numbered; on Linux the loop answers
// only the calls connections that found no thread of their own.
void Server::Queue(Connection &c, const Service::Frames &frames) {
  if (c.dead) return;
  frame_.assign(frames->begin(), frames->end());
  icqproto::StampNumber(frame_.data(), frame_.size(), c.answering);
  Queue(c, frame_);
  if (frame_.capacity() > kKeptCapacity) Release(frame_);
}

void Server::Queue(Connection &c, const std::vector<uint8_t> &bytes) {
  if (c.dead) return;
  std::size_t sent = 0;
  // Straight from the caller's bytes when nothing waits before them; only what the transport
  // does not take now is copied.
  if (c.outStart == c.out.size()) {
    if (!SendNow(c, bytes, sent)) return;
    if (sent == bytes.size()) {
      if (c.closing) Drop(c, "");
      return;
    }
  }
  if (!c.Answers() && c.out.size() - c.outStart + bytes.size() - sent > kMaxQueued) {
    Drop(c, "dropped a connection that stopped reading");
    return;
  }
  c.out.insert(c.out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
}

void Server::Flush(Connection &c) {
  for (;;) {
    if (!SendNow(c, c.out, c.outStart)) return;
    if (c.Sending()) return;
    c.out.clear();
    c.outStart = 0;
    if (c.backlog.Empty()) break;
    // Encoded only now, so that what goes out is as recent as it can be.
    c.backlog.Encode(c.out, kBacklogChunk, (c.capabilities & icqproto::kNotificationSequence) != 0);
  }
  if (c.out.capacity() > kKeptCapacity) Release(c.out);
  if (c.closing) Drop(c, "");
}

void Server::Drop(Connection &c, const std::string &why) {
  if (c.dead) return;
  Ended(c.number, c.greeted, why);
  Close(c, c.closing);
  Detach(c);
}

void Server::Ended(std::size_t number, bool greeted, const std::string &why) const {
  if (!why.empty()) Say(why);
  if (verbose_ && greeted) Say(Tag(number) + "disconnected");
}

void Server::Detach(Connection &c) {
  c.link = nullptr;
  c.dead = true;
  partialBytes_ -= c.counted;
  c.counted = 0;
  Release(c.in);
  Release(c.out);
  c.backlog.Clear();
  // Room for another connection again.
  listenerRestsUntil_ = {};
}

} // namespace icqsim
