// The console commands that change the client's state and push the matching notifications.
#pragma once

#include "Server.h"
#include "State.h"

#include <string>

namespace icqsim {

class Console {
public:
  Console(State &state, Server &server) : state_(state), server_(server) {}

  // Runs one line; prints its result, or a one-line error on standard error that changes
  // nothing. A "#" that starts a word starts a comment, to the end of the line.
  void Execute(const std::string &line);

  // How many lines failed so far.
  std::size_t Failures() const { return failures_; }

private:
  State &state_;
  Server &server_;
  std::size_t failures_ = 0;
};

// One line per command, then the names that commands take, for `help` and --help.
std::string CommandHelp();
// What one command does, at length; empty when no command has that name.
std::string CommandHelp(const std::string &command);
// The line without its comment and the blanks before it.
std::string WithoutComment(const std::string &line);

} // namespace icqsim
