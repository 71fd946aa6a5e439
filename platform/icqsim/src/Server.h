// The simulated client's server: one thread, one poll loop over the listening socket, the
// connections of every library, the console on standard input and the stop signals.
#pragma once

#include "Service.h"
#include "State.h"

#include <icqproto/Message.h>

#include <bitset>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace icqsim {

class Server {
public:
  Server(State &state, std::string path);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Prepares the socket's directory, refuses a path that another icqsim serves, and listens.
  // On failure, error says why.
  bool Listen(std::string &error);
  const std::string &Path() const { return path_; }

  // Serves until SIGINT, SIGTERM or Stop; console lines go to onLine.
  void Run(const std::function<void(const std::string &)> &onLine);
  void Stop() { running_ = false; }

  // Pushes a notification to every connection subscribed to its number; returns how many it
  // reached (a connection found gone on the way is dropped and not counted).
  int Notify(int number, icqproto::ArgKind kind, int32_t value, const std::string &text = {});

private:
  struct Connection;

  void Accept();
  void Readable(Connection &c);
  void Handle(Connection &c, const icqproto::Message &m);
  void Queue(Connection &c, const std::vector<uint8_t> &bytes);
  void Queue(Connection &c, const icqproto::Message &m);
  void Flush(Connection &c);
  void Drop(Connection &c, const std::string &why);
  void ReadConsole(const std::function<void(const std::string &)> &onLine);

  State &state_;
  Service service_;
  std::string path_;
  int listener_ = -1;
  int signals_ = -1;
  bool running_ = true;
  bool consoleOpen_ = true;
  std::string consoleBuffer_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<uint8_t> frame_;
};

} // namespace icqsim
