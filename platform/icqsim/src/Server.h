// The simulated client's server: one loop over the listener, the connections of every library,
// the console on standard input and the stop signals; where the platform can, each calls
// connection is served on a thread of its own once it is greeted, so that calls from several
// threads are answered side by side. What it does with the bytes (frames, the answers' order,
// the subscribers' backlogs, the bounds it keeps) is shared; the loop and its I/O are the
// platform's (unix/ServerLoop.cpp, win32/ServerLoop.cpp).
#pragma once

#include "Service.h"
#include "State.h"

#include <icqproto/Limits.h>
#include <icqproto/Message.h>
#include <icqproto/Session.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace icqsim {

class Server {
public:
  using Clock = std::chrono::steady_clock;
  using LineHandler = std::function<void(const std::string &)>;

  // How the server treats slow and stalled peers and a full output, for --help, with the
  // bounds it keeps.
  static std::string LimitsHelp();
  // What --socket takes, and the default, for --help.
  static std::string AddressHelp();

  Server(State &state, std::string path);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Prepares where it listens, refuses a path or name that another icqsim serves, and
  // listens. On failure, error says why.
  bool Listen(std::string &error);
  const std::string &Path() const { return path_; }
  void SetPartialFrameTimeout(std::chrono::milliseconds timeout) {
    settings_.partialTimeout = timeout;
  }
  // How long a connection may take to greet; tests make it short.
  void SetGreetingTimeout(std::chrono::milliseconds timeout) {
    settings_.greetingTimeout = timeout;
  }
  // Prints a line for each connection greeted and gone and each request served.
  void SetVerbose(bool verbose) { verbose_ = verbose; }

  // Serves until a stop signal (SIGINT, SIGTERM; Ctrl+C, Ctrl+Break or closing the console
  // on Windows) or Stop; console lines go to onLine. False when it stopped because it could
  // not go on listening or waiting, which it has said why.
  bool Run(const LineHandler &onLine);
  void Stop() { running_ = false; }

  // Pushes a notification to every connection subscribed to its number; returns how many it
  // reached (a connection found gone on the way is dropped and not counted). A subscriber
  // that has fallen behind gets it later, folded with others of its kind (see icqproto/Backlog.h).
  // Each notification pushed takes the next sequence number, whether anybody gets it or not.
  int Notify(int number, icqproto::ArgKind kind, int32_t value, const std::string &text = {});

private:
  struct Connection;
  // The platform's end of one connection and the loop's own state.
  struct Link;
  struct Loop;
  // A calls connection served on a thread of its own (the platform's).
  struct Worker;

  // Shared: what happens to the bytes, which the connection's session decides.
  Connection &Adopt(Link *link);
  // What the transport read from c, served.
  void Received(Connection &c, const uint8_t *data, std::size_t size);
  // With hungUp, the peer sends nothing more: what it sent is served, and c ends. Then, as
  // Flush, sends what waits.
  void Serve(Connection &c, bool hungUp);
  // Sends what waits for c as far as the transport takes it now, then acts on how its session
  // stands: closes it once it has ended, hands a greeted calls connection to a thread.
  void Flush(Connection &c);
  icqproto::Session::Settings MakeSettings();
  // Runs a console line under the state's lock.
  void RunLine(const std::string &line);
  void Drop(Connection &c, const std::string &why);
  // Forgets c, whose link the platform has taken over, as a dropped connection is forgotten.
  void Detach(Connection &c);
  // What is printed when a connection numbered number ends, for why (nothing when empty).
  void Ended(std::size_t number, bool greeted, const std::string &why) const;
  // While the partial frames of all connections hold more than their bound, drops the one of
  // the loop that holds the most.
  void Account();
  void Expire(Clock::time_point now);
  // Removes the connections dropped since the last call.
  void Sweep();
  // When the loop must look again at the time, with nothing else happening; max when never.
  Clock::time_point NextDeadline(Clock::time_point now) const;
  // How long the loop may wait from now: -1 for no bound, else milliseconds, rounded up.
  int WaitMilliseconds(Clock::time_point now) const;
  // The milliseconds from now to deadline, rounded up so that a wait never ends before it, and
  // at most a minute; -1 when deadline is max (no bound).
  static int MillisecondsUntil(Clock::time_point deadline, Clock::time_point now);
  // For a calls thread: when the partial frames of all connections pass their bound and s
  // holds part of one, closes s and says so; whether it did.
  bool OverPartialBound(icqproto::Session &s) const;
  // Console input as it arrives, split into lines; ConsoleEnded at its end.
  void ConsoleInput(std::string_view data);
  void ConsoleEnded();

  // The platform's: the transport.
  // Hands the transport what it takes now of first and then second, without waiting: how
  // many bytes it took (0 when it takes none for now), or -1 when the peer is gone.
  long Send(Connection &c, const uint8_t *first, std::size_t firstSize, const uint8_t *second,
            std::size_t secondSize);
  // A subscriber's output waits in its session rather than in the transport, so that what a
  // slow reader gets is folded (see icqproto/Backlog.h); the transport holds little for it.
  void KeepTransportSmall(Connection &c);
  // Ends the link; with finishOutput, what the transport has taken still reaches the peer.
  void Close(Connection &c, bool finishOutput);
  // Takes c, a calls connection just greeted with nothing on its way out, onto a thread of its
  // own; false when the platform serves it in the loop.
  bool HandOff(Connection &c);
  // Serves a handed-off connection's session until it ends.
  void ServeCalls(Worker &w, std::unique_ptr<icqproto::Session> session);

  State &state_;
  Service service_;
  std::string path_;
  std::unique_ptr<Loop> loop_;
  bool running_ = true;
  bool verbose_ = false;
  bool consoleOpen_ = true;
  bool consoleSkipping_ = false; // the rest of an overlong line
  std::string consoleBuffer_;
  const LineHandler *onLine_ = nullptr; // while Run runs
  std::vector<std::unique_ptr<Connection>> connections_;
  std::size_t connectionsSeen_ = 0; // numbers the connections for verbose lines
  // The sequence number of the latest notification.
  std::atomic<uint32_t> notified_{0};
  // What the partial frames of every connection hold, those on threads of their own too.
  std::atomic<std::size_t> partialBytes_{0};
  icqproto::Session::Settings settings_ = MakeSettings();
  // When the platform may try again to take a connection, after running out of resources.
  Clock::time_point listenerRestsUntil_{};
};

} // namespace icqsim
