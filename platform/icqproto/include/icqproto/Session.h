// One connection of a server as the protocol sees it, with no I/O in it: fed the bytes that
// came and the time, it answers through the server's Responder (a Service,
// whose methods answer one request each) and says what to send, whether to
// close and why, and when it next needs to look at the time. It keeps the greeting and the
// role, the request numbers, the subscription with its notification numbers and backlog, and
// the bounds of icqproto/Limits.h (docs/protocol.md, "Limits and timeouts" and "When a
// connection is dropped"). A server's loop moves bytes between its transport and its sessions:
//
//   session.Received(data, size, now);            // what the transport read
//   n = transport.Send(session.Output().Pieces()); // what waits, as far as it is taken
//   session.Sent(n, now);
//   if (session.State() != Session::Open) ...      // close once Output() is empty, or now
//   wait until session.Deadline(), then session.Tick(now)
//
// A session is used by one thread at a time; the count of partial frames it shares with the
// server's other sessions is atomic.
#pragma once

#include "icqproto/Backlog.h"
#include "icqproto/Greeting.h"
#include "icqproto/Limits.h"
#include "icqproto/Message.h"
#include "icqproto/Outbox.h"
#include "icqproto/Service.h"

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace icqproto {

// A notification as a server pushes it to its sessions: encoded once in each form, numbered
// and not, for the first session that wants that form.
class Notice {
public:
  Notice(int32_t number, ArgKind kind, int32_t value, std::string text, uint32_t sequence);

  // The sequence number after latest, kept below 2^31 so that it fits the reply to Subscribe.
  static uint32_t Next(uint32_t latest) { return latest >= INT32_MAX ? 1 : latest + 1; }

  // False when no session can be sent it: a number past 0-255, or too large for a frame.
  bool Valid() const { return valid_; }
  const std::vector<uint8_t> &Frame(bool numbered) const;

  int32_t number;
  ArgKind kind;
  int32_t value;
  std::string text;
  uint32_t sequence;

private:
  bool valid_ = false;
  std::vector<uint8_t> numbered_, unnumbered_;
};

class Session {
public:
  using Clock = std::chrono::steady_clock;

  enum State {
    Open,
    Closing, // close once what waits has gone out (a refused greeting)
    Closed   // close now, once the transport has taken what it takes of the output at once
  };

  struct Settings {
    ServerInfo server;
    uint32_t granted = kServerCapabilities;
    std::chrono::milliseconds greetingTimeout = kGreetingTimeout;
    std::chrono::milliseconds partialTimeout = kPartialFrameTimeout;
    // Where every session of the server counts what its partial frames hold; the server
    // drops the one holding the most while the count passes kMaxPartialFrames.
    std::atomic<std::size_t> *partialBytes = nullptr;
    // The sequence number of the latest notification the server pushed, which the reply to
    // Subscribe carries to a peer that asked for the numbers.
    const std::atomic<uint32_t> *latestNotice = nullptr;
  };

  Session(Responder &responder, const Settings &settings, Clock::time_point now);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // What the transport read: served at once, as far as the answers let it (a calls
  // connection's next request waits while its answer before goes out).
  void Received(const uint8_t *data, std::size_t size, Clock::time_point now);
  // The peer sends nothing more: what it sent is served, then the session is Closed.
  void HungUp();

  // What waits to go out.
  Outbox &Output() { return out_; }
  const Outbox &Output() const { return out_; }
  // The transport took size bytes of Output(): the next waiting request is served once an
  // answer is all out, a backlog is encoded as it is taken.
  void Sent(std::size_t size);

  // When Tick must be called next; max when never.
  Clock::time_point Deadline() const;
  // Closes a connection that did not greet, or sent part of a frame and then nothing, in time.
  void Tick(Clock::time_point now);

  // Queues notice if this session is subscribed to its number: as it is while little waits,
  // else folded into the backlog. False when it is not subscribed to it, or was dropped for
  // falling behind past the backlog's bounds.
  bool Push(const Notice &notice);

  // Ends the session, for why (the server's reason, such as the bound of all partial frames).
  void Close(std::string why);

  // While pass is set, a message is served only when pass(message) holds: the first that does
  // not waits in the input with all that came behind it, since a connection's requests are
  // answered in order, and the session reads no more (Reading() is false) and times out
  // nothing. A hang-up meanwhile serves what passes and keeps the end for later. Limit(nullptr)
  // lifts it, then serves what waits as far as the answers let it (and ends a session that
  // hung up). For a server that may answer some requests at a time when others must wait.
  void Limit(bool (*pass)(const Message &message));
  bool Limited() const { return pass_ != nullptr; }
  // Whether a message waits behind the limit.
  bool Deferred() const { return deferred_; }

  State state() const { return state_; }
  // Why it ended, for the server's log: empty for a peer that just went.
  const std::string &Why() const { return why_; }
  // Whether it ended in order (a refusal sent whole), so that what the transport still holds
  // is for the peer to read; else it ended on a fault or a hang-up.
  bool Orderly() const { return orderly_; }
  bool Greeted() const { return greeted_; }
  Role role() const { return role_; }
  uint32_t Capabilities() const { return capabilities_; }
  bool Subscribed() const { return subscribed_; }
  bool Wants(int number) const;
  // Whether the transport should read now: not while an answer goes out on a calls
  // connection, nor once the session has ended.
  bool Reading() const { return state_ == Open && !Held(); }
  // Whether something waits to go out, in the output or the backlog.
  bool Waiting() const { return !out_.Empty() || !backlog_.Empty(); }
  // Part of a frame that has come.
  bool HoldsInput() const { return inStart_ < in_.size(); }
  // What its partial frames hold, as counted in partialBytes.
  std::size_t Holding() const { return counted_; }

  // Called for every request answered, with whether it succeeded (a server's verbose log).
  std::function<void(const Message &request, bool ok)> onAnswered;

private:
  bool Held() const { return deferred_ || (greeted_ && role_ == Role::Calls && !out_.Empty()); }
  void Serve(bool all);
  void Handle(const Message &m);
  void Greet(const Message &m);
  void Notifications(const Message &m);
  void Fail(std::string why);
  void Account();
  void Compact();
  void Refill();

  Responder &responder_;
  const Settings &settings_;
  std::atomic<std::size_t> ownCount_{0}; // when the server keeps no count
  std::atomic<std::size_t> &partialBytes_;
  State state_ = Open;
  std::string why_;
  bool orderly_ = false;
  bool greeted_ = false;
  Role role_ = Role::Calls;
  uint32_t capabilities_ = 0;
  bool subscribed_ = false;
  std::bitset<256> numbers_;
  Clock::time_point opened_, lastInput_;
  std::vector<uint8_t> in_;
  std::size_t inStart_ = 0;
  std::size_t counted_ = 0;
  Message message_;
  bool (*pass_)(const Message &) = nullptr;
  bool deferred_ = false; // the next message in the input did not pass
  bool hungUp_ = false;   // the peer hung up while a message was deferred
  Outbox out_;
  Backlog backlog_;
};

} // namespace icqproto
