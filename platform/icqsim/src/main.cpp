// icqsim: the simulated IM client that the stand-in client API library talks to.
#include "Console.h"
#include "Scenario.h"
#include "Server.h"
#include "Text.h"

#include <icqproto/SocketPath.h>

#include <CLI/CLI.hpp>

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
                     icqproto::DefaultSocketPath() + ")");
  app.add_option("--scenario", scenario, "JSON scenario file (default: a built-in demo)")
      ->check(CLI::ExistingFile);
  app.set_version_flag("--version", std::string("icqsim ") + ICQSIM_VERSION);
  app.footer("Console commands, typed at the prompt or piped on standard input (each change "
             "pushes its notification to the subscribed applications):\n" +
             icqsim::CommandHelp() +
             "\nAt the end of standard input icqsim goes on serving until SIGINT or SIGTERM.\n"
             "Point an application at it with ICQMAPI_SOCKET=PATH when not using the default.");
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
  std::string error;
  if (!server.Listen(error)) {
    std::cerr << "icqsim: " << error << "\n";
    return 1;
  }
  icqsim::Say("icqsim: listening on " + server.Path());

  const bool interactive = ::isatty(STDIN_FILENO);
  icqsim::Console console(state, server);
  auto prompt = [&] {
    if (!interactive) return;
    std::fputs("icqsim> ", stdout);
    std::fflush(stdout);
  };
  prompt();
  server.Run([&](const std::string &line) {
    console.Execute(line);
    prompt();
  });
  return 0;
}
