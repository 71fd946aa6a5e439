// The console commands that change the client's state and push the matching notifications.
#pragma once

#include "Server.h"
#include "State.h"

#include <string>

namespace icqsim {

class Console {
public:
  Console(State &state, Server &server) : state_(state), server_(server) {}

  // Runs one line; prints its result, or a one-line error that changes nothing.
  void Execute(const std::string &line);

private:
  State &state_;
  Server &server_;
};

// One line per command, for `help` and --help.
std::string CommandHelp();

} // namespace icqsim
