// The simulated client's server: one thread, one poll loop over the listening socket, the
// connections of every library, the console on standard input and the stop signals.
#pragma once

#include "Service.h"
#include "State.h"

#include <icqproto/Message.h>

#include <bitset>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace icqsim {

class Server {
public:
  using Clock = std::chrono::steady_clock;

  // How long a connection may hold part of a frame without sending any more of it.
  static constexpr std::chrono::milliseconds kPartialFrameTimeout{10000};
  // What the partial frames of all connections may hold together; past it the connection
  // holding the most is dropped.
  static constexpr std::size_t kMaxPartialFrames = 64u << 20;

  // How the server treats slow and stalled peers and a full output, for --help, with the
  // bounds it keeps.
  static std::string LimitsHelp();

  Server(State &state, std::string path);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Prepares the socket's directory, refuses a path that another icqsim serves, and listens.
  // On failure, error says why.
  bool Listen(std::string &error);
  const std::string &Path() const { return path_; }
  void SetPartialFrameTimeout(std::chrono::milliseconds timeout) { partialTimeout_ = timeout; }

  // Serves until SIGINT, SIGTERM or Stop; console lines go to onLine.
  void Run(const std::function<void(const std::string &)> &onLine);
  void Stop() { running_ = false; }

  // Pushes a notification to every connection subscribed to its number; returns how many it
  // reached (a connection found gone on the way is dropped and not counted). A subscriber
  // that has fallen behind gets it later, folded with others of its kind (see Backlog).
  int Notify(int number, icqproto::ArgKind kind, int32_t value, const std::string &text = {});

private:
  class Backlog;
  struct Connection;

  void Accept();
  bool Shed();
  void Readable(Connection &c);
  // Handles the whole frames that c's input holds, as far as its answers let it.
  void Serve(Connection &c, bool hungUp);
  void Handle(Connection &c, const icqproto::Message &m);
  void Queue(Connection &c, const std::vector<uint8_t> &bytes);
  void Queue(Connection &c, const icqproto::Message &m);
  void Queue(Connection &c, const Service::Frames &frames);
  void Flush(Connection &c);
  bool SendNow(Connection &c, const std::vector<uint8_t> &bytes, std::size_t &sent);
  void Drop(Connection &c, const std::string &why);
  void Account(Connection &c);
  void Expire(Clock::time_point now);
  int PollTimeout(Clock::time_point now) const;
  void ReadConsole(const std::function<void(const std::string &)> &onLine);

  State &state_;
  Service service_;
  std::string path_;
  int listener_ = -1;
  int signals_ = -1;
  // Kept open to be closed when no descriptor is left, to make room to refuse a connection.
  int spare_ = -1;
  bool exhausted_ = false;
  std::size_t refused_ = 0;
  Clock::time_point listenerRestsUntil_{};
  bool running_ = true;
  bool consoleOpen_ = true;
  bool consoleSkipping_ = false; // the rest of an overlong line
  std::string consoleBuffer_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> notice_;
  std::size_t partialBytes_ = 0; // the input buffers of all connections, by capacity
  std::chrono::milliseconds partialTimeout_ = kPartialFrameTimeout;
};

} // namespace icqsim
