// icqsim: the simulated IM client that the stand-in client API library talks to.
#include "Console.h"
#include "Scenario.h"
#include "Server.h"
#include "Text.h"

#include <icqproto/SocketPath.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <unistd.h>

#ifndef ICQSIM_VERSION
#define ICQSIM_VERSION "0"
#endif

int main(int argc, char **argv) {
  CLI::App app{"icqsim: a simulated IM client for applications built on the client API "
               "library (ICQMAPI)."};
  std::string socketPath;
  std::string scenario;
  app.add_option("--socket", socketPath,
                 "Socket to listen on (default: $ICQMAPI_SOCKET, else " +
                     icqproto::DefaultSocketPath() +
                     "); its folder must be a folder of yours, closed to others (mode 0700)");
  app.add_option("--scenario", scenario, "JSON scenario file (default: a built-in demo)")
      ->check(CLI::ExistingFile);
  long long partialFrameTimeout = icqsim::Server::kPartialFrameTimeout.count();
  // For tests, which cannot wait the full time.
  app.add_option("--partial-frame-timeout-ms", partialFrameTimeout)
      ->check(CLI::Range(1LL, 3600LL * 1000))
      ->group("");
  app.set_version_flag("--version", std::string("icqsim ") + ICQSIM_VERSION);
  app.footer("Console commands, typed at the prompt or piped on standard input (each change "
             "pushes its notification to the subscribed applications):\n" +
             icqsim::CommandHelp() +
             "\nAt the end of standard input icqsim goes on serving until SIGINT or SIGTERM.\n"
             "Point an application at it with ICQMAPI_SOCKET=PATH when not using the default.\n"
             "\nA subscriber that reads too slowly gets, once it catches up, the latest of each "
             "change of\nstate, every user changed and every file, in order; it is dropped when "
             "more than 65536\nfiles or users, or 16 MiB, wait for it. A connection that sends "
             "part of a request and then\nnothing for 10 s is dropped, as is the one holding the "
             "most when partial requests hold more\nthan 64 MiB together. With no file "
             "descriptor left, new connections are refused at once\nuntil some close. Output "
             "that standard output does not take is dropped and counted, never\nwaited for.");
  CLI11_PARSE(app, argc, argv);

  if (socketPath.empty()) socketPath = icqproto::SocketPathFromEnvironment();

  icqsim::State state;
  try {
    state = scenario.empty() ? icqsim::DemoState() : icqsim::LoadScenario(scenario);
  } catch (const icqsim::ScenarioError &e) {
    std::cerr << "icqsim: " << e.what() << "\n";
    return 2;
  }

  icqsim::Server server(state, socketPath);
  server.SetPartialFrameTimeout(std::chrono::milliseconds(partialFrameTimeout));
  std::string error;
  if (!server.Listen(error)) {
    std::cerr << "icqsim: " << error << "\n";
    return 1;
  }
  icqsim::Say("icqsim: listening on " + server.Path());

  const bool interactive = ::isatty(STDIN_FILENO);
  icqsim::Console console(state, server);
  auto prompt = [&] {
    if (interactive) icqsim::Print("icqsim> ");
  };
  prompt();
  server.Run([&](const std::string &line) {
    console.Execute(line);
    prompt();
  });
  // What is still queued goes out, unless nobody reads it.
  icqsim::FlushOutput(std::chrono::seconds(1));
  return 0;
}
