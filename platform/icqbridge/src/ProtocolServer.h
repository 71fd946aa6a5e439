// SPDX-License-Identifier: GPL-2.0-or-later
// The library's side of the socket, served from GLib sources in the default main context, so
// that requests are answered on the thread that runs libpurple: the listening socket, the
// connections of every library, their handshake, requests, subscriptions and notifications.
#pragma once

#include <icqproto/Greeting.h>
#include <icqproto/Limits.h>
#include <icqproto/Message.h>
#include <icqproto/Session.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace icqbridge {

class ProtocolServer {
public:
  using Clock = std::chrono::steady_clock;
  // Appends the encoded answer to a request (one Reply, or ReplyPart frames and a Reply) to
  // out. The request has been checked against its kind's shape.
  using Answer = std::function<void(const icqproto::Message &request, std::vector<uint8_t> &out)>;
  using Log = std::function<void(const std::string &line)>;

  ProtocolServer(std::string path, Answer answer, Log log);
  ~ProtocolServer();
  ProtocolServer(const ProtocolServer &) = delete;
  ProtocolServer &operator=(const ProtocolServer &) = delete;

  // Prepares the socket's folder (the user's own, mode 0700), refuses a socket that another
  // bridge or icqsim serves, and listens; error says why it did not.
  bool Listen(std::string &error);
  const std::string &Path() const { return path_; }
  void SetPartialFrameTimeout(std::chrono::milliseconds timeout) {
    settings_.partialTimeout = timeout;
  }
  void SetGreetingTimeout(std::chrono::milliseconds timeout) {
    settings_.greetingTimeout = timeout;
  }
  // Who the Welcome says serves the connection: the program, and the account and protocol.
  void SetServerInfo(icqproto::ServerInfo info) { settings_.server = std::move(info); }

  // Pushes a notification to every connection subscribed to number; returns how many. A
  // subscriber that has fallen behind gets it later, folded with others of its kind
  // (icqproto/Backlog.h), and is dropped past the backlog's bounds.
  int Notify(int number, icqproto::ArgKind kind, int32_t value, const std::string &text = {});
  // How many connections are subscribed to number.
  int Subscribers(int number) const;

  // Answers, from inside a long piece of the loop's work (the roster's parse, between two
  // buddies), what has come on the calls connections as far as it only reads the bridge's
  // state (IsRead), at most every kReadsEvery and never while the server itself is at work.
  // The first request of another kind waits with all behind it on its connection until the
  // loop's next turn, when they are answered in order; nothing is pushed from here. The
  // caller must be where the state the answers are made from is whole.
  void ServeReads();
  static constexpr std::chrono::milliseconds kReadsEvery{10};
  // The messages ServeReads answers: a greeting, and the requests that read and change
  // nothing but the bridge's own caches.
  static bool IsRead(const icqproto::Message &message);

private:
  struct Connection;
  // What the sessions ask: the answers through answer_, the subscriptions logged.
  class Responder final : public icqproto::Responder {
  public:
    explicit Responder(ProtocolServer &server) : server_(server) {}
    bool Respond(const icqproto::Message &request, icqproto::Outbox &out) override;
    bool Subscribe(int32_t version, const std::vector<uint8_t> &numbers) override;
    void Unsubscribe(bool gone) override;

  private:
    ProtocolServer &server_;
  };

  static int OnListener(int fd, GIOCondition condition, void *self);
  static int OnConnection(int fd, GIOCondition condition, void *connection);
  static int OnSweep(void *self);
  static int OnCollect(void *self);
  static int OnLift(void *self);

  void Accept();
  void Readable(Connection &c);
  // Sends what waits for c as far as the socket takes it now; closes c once its session ends.
  void Flush(Connection &c);
  void Watch(Connection &c);
  void Drop(Connection &c, const std::string &why);
  // While the partial frames of all connections hold more than their bound, drops the one
  // holding the most.
  void Account();
  void Collect();

  std::string path_;
  Answer answer_;
  Log log_;
  int listener_ = -1;
  unsigned listenerSource_ = 0;
  unsigned sweepSource_ = 0;
  unsigned collectSource_ = 0;
  unsigned liftSource_ = 0;
  bool busy_ = false;           // in one of the server's own callbacks or calls
  bool inside_ = false;         // in ServeReads
  unsigned answeredInside_ = 0; // since the limits were last lifted
  Clock::time_point lastReads_{};
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<uint8_t> read_; // where each read lands first
  Responder responder_{*this};
  std::atomic<std::size_t> partialBytes_{0};
  std::atomic<uint32_t> notified_{0}; // the sequence number of the latest notification
  icqproto::Session::Settings settings_;
};

} // namespace icqbridge
