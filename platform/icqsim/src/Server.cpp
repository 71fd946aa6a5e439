/*
 * Carries bytes between the links and their protocol sessions, passes notices to the sessions that
 * want them, and cuts console input into lines to run. Received input goes to the session, then
 * the total of partial input is brought back under its bound, then Flush sends what the session
 * has queued. Flush is also where a closed session gets its connection dropped. A drop only marks
 * the connection dead, since the caller may be looping over the list, and Sweep erases it later;
 * so check dead after a Flush before touching the session, which is gone by then.
 */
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
using icqproto::Message;
using icqproto::Op;
using icqproto::Role;

namespace {

// A console line holds at most one text of a frame, and a little more for its command.
constexpr std::size_t kMaxConsoleLine = icqproto::kMaxPayload + 4096;

// Rounds down: 1,572,864 bytes reads as "1 MiB", so only whole mebibytes print exactly.
std::string Mebibytes(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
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
         std::to_string(icqproto::kPartialFrameTimeout.count() / 1000) +
         " s is dropped, as is the one holding the most when partial requests hold more\nthan " +
         Mebibytes(icqproto::kMaxPartialFrames) + " together; one that has not greeted within " +
         std::to_string(icqproto::kGreetingTimeout.count() / 1000) +
         " s is closed. With no file\ndescriptor left, new connections are refused at once "
         "until some close. Output that\nstandard output does not take is dropped and counted, "
         "never waited for.";
}

// The settings point at the server's own counters, so the server must stay in place as long as a
// session uses them.
icqproto::Session::Settings Server::MakeSettings() {
  icqproto::Session::Settings settings;
  settings.server = {"icqsim", ICQSIM_VERSION, "", ""};
  settings.partialBytes = &partialBytes_;
  settings.latestNotice = &notified_;
  return settings;
}

// The returned reference survives growth of the list, which holds pointers, but not the Sweep that
// follows the connection's death.
Server::Connection &Server::Adopt(Link *link) {
  auto c = std::make_unique<Connection>();
  c->link = link;
  c->number = ++connectionsSeen_;
  c->session = std::make_unique<icqproto::Session>(service_, settings_, Clock::now());
  if (verbose_) {
    // The number is captured by value, so the callback does not depend on the Connection object.
    c->session->onAnswered = [number = c->number](const Message &request, bool ok) {
      if (request.op == Op::Unsubscribe)
        Say(Tag(number) + "Unsubscribe");
      else
        Say(Tag(number) + icqproto::ShapeOf(request.op)->name + (ok ? ": ok" : ": failed"));
    };
  }
  connections_.push_back(std::move(c));
  return *connections_.back();
}

// Must not run inside a loop over the connections, as erasing would invalidate its iterators.
void Server::Sweep() {
  std::erase_if(connections_, [](const std::unique_ptr<Connection> &c) { return c->dead; });
}

void Server::Received(Connection &c, const uint8_t *data, std::size_t size) {
  if (c.dead) return;
  c.session->Received(data, size, Clock::now());
  // Counted as it grows, so that all the buffers together never pass their bound by more
  // than one piece.
  Account();
  if (!c.dead) Flush(c);
}

void Server::Serve(Connection &c, bool hungUp) {
  if (c.dead) return;
  // Told to the session first, because Flush acts on the state the session is in.
  if (hungUp) c.session->HungUp();
  Flush(c);
}

void Server::Flush(Connection &c) {
  if (c.dead) return;
  icqproto::Session &s = *c.session;
  // Comes before any sending, so the transport of a notifications connection is set up before its
  // first output goes out.
  if (!c.greeted && s.Greeted()) {
    c.greeted = true;
    if (s.role() == Role::Notifications) KeepTransportSmall(c);
    if (verbose_) Say(Tag(c.number) + "connected (" + RoleName(s.role()) + ")");
  }
  icqproto::Outbox &out = s.Output();
  while (!out.Empty()) {
    icqproto::Outbox::Piece pieces[2] = {};
    const std::size_t n = out.Pieces(pieces, 2);
    // Send may take part of the pieces: if it takes 120 bytes of 100 and 50, Sent(120) is reported
    // and the loop asks for pieces again.
    const long taken = Send(c, pieces[0].data, pieces[0].size, n > 1 ? pieces[1].data : nullptr,
                            n > 1 ? pieces[1].size : 0);
    if (taken < 0) {
      Drop(c, s.state() == icqproto::Session::Closed ? s.Why() : "");
      return;
    }
    // The link takes no more now; the rest stays queued for a later Flush, unless the session is
    // closed.
    if (taken == 0) break;
    s.Sent(static_cast<std::size_t>(taken));
  }
  // Checked after the loop, so that output queued before the close still gets one try.
  if (s.state() == icqproto::Session::Closed) {
    Drop(c, s.Why());
    return;
  }
  if (s.state() == icqproto::Session::Open && s.Greeted() && s.role() == Role::Calls && out.Empty())
    HandOff(c);
}

// Drops the connections that hold part of a frame and have sent nothing more for too long,
// and those that have not greeted in time.
void Server::Expire(Clock::time_point now) {
  for (auto &c : connections_) {
    if (c->dead) continue;
    c->session->Tick(now);
    // Flush drops a session that Tick has closed, and does so without erasing it, which keeps this
    // loop valid.
    if (c->session->state() == icqproto::Session::Closed) Flush(*c);
  }
}

Server::Clock::time_point Server::NextDeadline(Clock::time_point now) const {
  Clock::time_point next = Clock::time_point::max();
  for (const auto &c : connections_)
    if (!c->dead) next = std::min(next, c->session->Deadline());
  // A rest already over is left out; counted, it would make every wait zero.
  if (now < listenerRestsUntil_) next = std::min(next, listenerRestsUntil_);
  return next;
}

int Server::WaitMilliseconds(Clock::time_point now) const {
  return MillisecondsUntil(NextDeadline(now), now);
}

// Gives -1 for no deadline and 0 for one that has passed. Rounding up keeps a wait from ending
// early: 0.4 ms becomes 1, not 0. A deadline 90 s away gives 60000, so the caller must work out
// the wait again afterwards.
int Server::MillisecondsUntil(Clock::time_point deadline, Clock::time_point now) {
  if (deadline == Clock::time_point::max()) return -1;
  if (deadline <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 60000));
}

// Closes the session only if it holds input itself while the total is over the bound; the caller
// still has to drop the connection.
bool Server::OverPartialBound(icqproto::Session &s) const {
  if (partialBytes_ <= icqproto::kMaxPartialFrames || !s.HoldsInput()) return false;
  s.Close("dropped a connection whose partial frame passed what all partial frames may hold "
          "together (" +
          Mebibytes(icqproto::kMaxPartialFrames) + ")");
  return true;
}

// Takes pieces cut anywhere: with "he" buffered, "lp\r\nst" runs "help" and leaves "st". Once a
// command clears running_, no further line runs.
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
  // Measures what is left after the lines have run. Skipping then lasts, over several calls if
  // need be, until the next newline.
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
  // A last line without a newline still runs.
  if (!consoleBuffer_.empty() && !consoleSkipping_) {
    if (consoleBuffer_.back() == '\r') consoleBuffer_.pop_back();
    RunLine(consoleBuffer_);
  }
  consoleBuffer_.clear();
}

void Server::RunLine(const std::string &line) {
  // Held for the whole line, so the handler must not lock this mutex again; std::mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(service_.Mutex());
  (*onLine_)(line);
}

// Closes the largest holder first: of 3, 7 and 5 bytes, the 7. Flush drops it, so each round
// leaves one candidate fewer, and the loop also ends when nobody left holds anything.
void Server::Account() {
  while (partialBytes_ > icqproto::kMaxPartialFrames) {
    Connection *most = nullptr;
    for (auto &other : connections_)
      if (!other->dead && (!most || other->session->Holding() > most->session->Holding()))
        most = other.get();
    if (!most || most->session->Holding() == 0) break;
    // Read before Flush, which destroys the session.
    const std::size_t held = most->session->Holding();
    most->session->Close("dropped the connection holding the most of a partial frame (" +
                         std::to_string(held) + " bytes; all of them held more than " +
                         Mebibytes(icqproto::kMaxPartialFrames) + ")");
    Flush(*most);
  }
}

// Returns how many connections took the notice and were still alive after the send. A number
// outside 0 to 255 uses up no sequence number, but a notice found invalid does.
int Server::Notify(int number, ArgKind kind, int32_t value, const std::string &text) {
  if (number < 0 || number > 255) return 0;
  const uint32_t sequence = icqproto::Notice::Next(notified_);
  notified_ = sequence;
  const icqproto::Notice notice(number, kind, value, text, sequence);
  // One that is too large reaches nobody.
  if (!notice.Valid()) return 0;
  int sent = 0;
  for (auto &c : connections_) {
    if (c->dead || !c->session->Wants(number)) continue;
    const bool pushed = c->session->Push(notice);
    Flush(*c);
    // Sending drops a connection that has hung up: not reached.
    if (pushed && !c->dead) ++sent;
  }
  return sent;
}

// The order matters: Ended and Close need the reason and the session, and Detach destroys the
// session. A second call does nothing.
void Server::Drop(Connection &c, const std::string &why) {
  if (c.dead) return;
  Ended(c.number, c.greeted, why);
  Close(c, c.session && c.session->Orderly());
  Detach(c);
}

// Reports "disconnected" only after a greeting, to pair with the "connected" line from Flush.
void Server::Ended(std::size_t number, bool greeted, const std::string &why) const {
  if (!why.empty()) Say(why);
  if (verbose_ && greeted) Say(Tag(number) + "disconnected");
}

// Forgets the link without closing it; Drop closes it beforehand.
void Server::Detach(Connection &c) {
  c.link = nullptr;
  c.dead = true;
  // A handed-off connection's session has gone with it; a dropped one's goes now.
  c.session.reset();
  // Room for another connection again.
  listenerRestsUntil_ = {};
}

} // namespace icqsim
