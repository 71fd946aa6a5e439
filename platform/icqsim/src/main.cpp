// icqsim: the simulated IM client that the stand-in client API library talks to.
#include "Console.h"
#include "DemoScenario.h"
#include "LineEditor.h"
#include "Scenario.h"
#include "Server.h"
#include "Text.h"

#include <icqproto/SocketPath.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>

#ifndef ICQSIM_VERSION
#define ICQSIM_VERSION "0"
#endif

namespace {

int Run(int argc, char **argv) {
  // Named, so that the usage shows the program's name rather than the path it was run by.
  CLI::App app{"icqsim: a simulated IM client for applications built on the client API "
               "library (ICQMAPI).",
               "icqsim"};
  std::string socketPath;
  std::string scenario;
  std::string logFile;
  app.add_option("--socket", socketPath, icqsim::Server::AddressHelp());
  app.add_option("--scenario", scenario, "JSON scenario file (default: a built-in demo)")
      ->check(CLI::ExistingFile);
  app.add_option("--log", logFile,
                 "Append every console line, typed or printed, to FILE with the time it was "
                 "said (UTC, ISO 8601 with milliseconds)")
      ->type_name("FILE");
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose,
               "Print a line for each connection as it is greeted (with its role) and as it "
               "goes, and for each call served, with its result");
  long long partialFrameTimeout = icqproto::kPartialFrameTimeout.count();
  // For tests, which cannot wait the full time.
  app.add_option("--partial-frame-timeout-ms", partialFrameTimeout)
      ->check(CLI::Range(1LL, 3600LL * 1000))
      ->group("");
  long long greetingTimeout = icqproto::kGreetingTimeout.count();
  app.add_option("--greeting-timeout-ms", greetingTimeout)
      ->check(CLI::Range(1LL, 3600LL * 1000))
      ->group("");
  app.set_version_flag("--version", std::string("icqsim ") + ICQSIM_VERSION);
  app.footer(
      "Console commands, typed at the prompt or piped on standard input (each change "
      "pushes its notification to the subscribed applications):\n" +
      icqsim::CommandHelp() +
      "\nAt the end of standard input icqsim goes on serving until SIGINT, SIGTERM or quit.\n"
      "Errors go to standard error. When standard input is not a terminal, a line that\n"
      "failed makes the exit status 1, so that a piped script can check itself. At a\n"
      "terminal, lines can be edited and recalled (when built with libedit).\n"
      "Point an application at it with ICQMAPI_SOCKET=PATH when not using the default.\n\n" +
      icqsim::Server::LimitsHelp());
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help and --version end here too, with status 0; the help fits a terminal of 80
    // columns.
    if (dynamic_cast<const CLI::CallForHelp *>(&e)) {
      std::cout << icqsim::WrapLines(app.help(), 80);
      return 0;
    }
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "icqsim: " << e.what() << "\nRun with --help for more information.\n";
    return 2;
  }

  if (socketPath.empty()) socketPath = icqproto::SocketPathFromEnvironment();

  icqsim::State state;
  try {
    state = scenario.empty() ? icqsim::ParseScenario(std::string(icqsim::DemoScenarioText()),
                                                     "the built-in demo")
                             : icqsim::LoadScenario(scenario);
  } catch (const icqsim::ScenarioError &e) {
    std::cerr << "icqsim: " << e.what() << "\n";
    return 2;
  }
  std::string error;
  if (!logFile.empty() && !icqsim::OpenLog(logFile, error)) {
    std::cerr << "icqsim: --log: " << error << "\n";
    return 2;
  }

  icqsim::Server server(state, socketPath);
  server.SetPartialFrameTimeout(std::chrono::milliseconds(partialFrameTimeout));
  server.SetGreetingTimeout(std::chrono::milliseconds(greetingTimeout));
  server.SetVerbose(verbose);
  if (!server.Listen(error)) {
    std::cerr << "icqsim: " << error << "\n";
    return 1;
  }
  icqsim::Say("icqsim: listening on " + server.Path());

  const bool interactive = icqsim::InputIsTerminal();
  // The line goes out before the prompt is drawn: written after it, by the output's own
  // thread, it would land behind the prompt, with no prompt after it.
  if (interactive) icqsim::FlushOutput(std::chrono::seconds(1));
  icqsim::Console console(state, server);
  // Listen has blocked the stop signals, so the editor's thread keeps them blocked too.
  icqsim::LineEditor editor;
  const bool editing = interactive && editor.Start("icqsim> ");
  auto prompt = [&] {
    if (interactive && !editing) icqsim::Print("icqsim> ");
  };
  prompt();
  const bool served = server.Run([&](const std::string &line) {
    console.Execute(line);
    prompt();
  });
  // What is still queued goes out, unless nobody reads it.
  icqsim::FlushOutput(std::chrono::seconds(1));
  editor.Stop();
  return !served || (!interactive && console.Failures() > 0) ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
  // What Run does not expect (no memory, no thread to be had) ends with a message and status
  // 1 rather than an abort, and the unwinding gives the terminal back to the shell as the
  // line editor found it.
  try {
    return Run(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "icqsim: " << e.what() << "\n";
  }
  return 1;
}
