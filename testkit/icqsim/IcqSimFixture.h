// For an application's own tests: an icqsim started as a child process with a scenario, on a
// socket in a private folder of its own (a named pipe named after that folder on Windows), with
// its console on a pipe. While it lives, ICQMAPI_SOCKET names its address, so the client
// library in this process talks to it:
//
//   talvane::testing::TIcqSim sim("contacts.json");
//   talvane->RegisterNotify();
//   sim.WaitForLine("notifications on");     // subscribed: pushes now reach the handlers
//   sim.Command("online 1002");               // the contact comes online
//   talvane->SendMessage(1002, "hi");
//   sim.WaitForLine("message to 1002");       // what the program asked of the client
//
// The program is TALVANE_ICQSIM_PATH, which talvane::icqsim_fixture defines as the installed
// icqsim, unless the environment variable TALVANE_ICQSIM names another. The child process and
// the folder are the kit's own (talvane::test_support), which a test may also use directly.
#pragma once

#include <testsupport/ChildProcess.h>
#include <testsupport/Environment.h>
#include <testsupport/TempFolder.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvane::testing {

class TIcqSim {
public:
  // How to start it, for what the plain constructor does not say.
  struct Options {
    // The scenario: a file, or its text, which goes to scenario.json in the private folder;
    // icqsim's built-in demo when both are empty.
    std::string scenario;
    std::string scenarioText;
    // Further arguments of icqsim's own, after --socket and --scenario.
    std::vector<std::string> arguments;
    std::string program = DefaultProgram();
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // Standard error in lines of its own (Process().WaitForErrorLine) instead of among the
    // lines of its output.
    bool errorsApart = false;
  };

  // Starts icqsim on the scenario file (its built-in demo when empty) and waits until it
  // listens; throws std::runtime_error, with what icqsim printed, when it does not within the
  // timeout.
  explicit TIcqSim(const std::string &scenario = "", const std::string &program = DefaultProgram(),
                   std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : TIcqSim(Options{scenario, "", {}, program, timeout, false}) {}

  explicit TIcqSim(const Options &options)
      : program_(options.program), errorsApart_(options.errorsApart), folder_("talvane-icqsim"),
        socket_(testsupport::ServerAddress(folder_, "api.sock")) {
    std::string scenario = options.scenario;
    if (!options.scenarioText.empty()) {
      scenario = folder_.File("scenario.json");
      std::ofstream(scenario, std::ios::binary) << options.scenarioText;
    }
    if (!scenario.empty()) arguments_ = {"--scenario", scenario};
    arguments_.insert(arguments_.end(), options.arguments.begin(), options.arguments.end());
    if (!Start(options.timeout)) {
      std::string output;
      for (const std::string &line : process_->Lines())
        output += "\n  " + line;
      for (const std::string &line : process_->ErrorLines())
        output += "\n  " + line;
      process_.reset();
      throw std::runtime_error("icqsim (" + program_ + ") did not start listening:" + output);
    }
    if (const char *old = std::getenv("ICQMAPI_SOCKET")) previousSocket_ = old;
    testsupport::SetEnvironment("ICQMAPI_SOCKET", socket_);
  }

  ~TIcqSim() {
    process_.reset();
    if (previousSocket_)
      testsupport::SetEnvironment("ICQMAPI_SOCKET", *previousSocket_);
    else
      testsupport::UnsetEnvironment("ICQMAPI_SOCKET");
  }

  TIcqSim(const TIcqSim &) = delete;
  TIcqSim &operator=(const TIcqSim &) = delete;

  static std::string DefaultProgram() {
    if (const char *path = std::getenv("TALVANE_ICQSIM"); path && *path) return path;
#ifdef TALVANE_ICQSIM_PATH
    return TALVANE_ICQSIM_PATH;
#else
    return "icqsim";
#endif
  }

  // Starts icqsim again on the same address and scenario, once the last one has ended (after
  // Process().Kill(), say); whether it listens within the timeout.
  bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::vector<std::string> args{"--socket", socket_};
    args.insert(args.end(), arguments_.begin(), arguments_.end());
    process_.reset();
    process_ = std::make_unique<testsupport::ChildProcess>(
        program_, args,
        errorsApart_ ? testsupport::ChildProcess::Stderr::Apart
                     : testsupport::ChildProcess::Stderr::Captured);
    return process_->WaitForLine("icqsim: listening on ", timeout);
  }

  // Its address: the value of ICQMAPI_SOCKET while it lives.
  const std::string &Socket() const {
    return socket_;
  }
  // Its private folder, for files of the test's own (removed with it).
  const testsupport::TempFolder &Folder() const {
    return folder_;
  }
  // The child itself.
  testsupport::ChildProcess &Process() {
    return *process_;
  }

  // Types one console line (see icqsim --help): "online 1002", "notify 7 int 1", "quit".
  void Command(const std::string &line) {
    process_->Send(line);
  }

  // Waits for a line of icqsim's output holding text, after the last line matched so far;
  // false when icqsim ends or the timeout passes first.
  bool WaitForLine(const std::string &text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return process_->WaitForLine(text, timeout);
  }

  // Every line icqsim printed so far.
  std::vector<std::string> Lines() {
    return process_->Lines();
  }

private:
  std::string program_;
  bool errorsApart_;
  std::vector<std::string> arguments_;
  testsupport::TempFolder folder_;
  std::string socket_;
  std::optional<std::string> previousSocket_;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

} // namespace talvane::testing
