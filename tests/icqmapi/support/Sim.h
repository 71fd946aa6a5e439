// A fixture piece: icqsim on a private socket (a pipe on Windows), with ICQMAPI_SOCKET pointing
// at it.
#pragma once

#include "Environment.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace icqtest {

// Waits for icqsim's line that says it listens on its socket.
inline bool WaitUntilListening(testsupport::ChildProcess &icqsim,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return icqsim.WaitForLine("icqsim: listening on ", timeout);
}

// A scenario of count contacts, all online, numbered from firstUin up.
inline std::string OnlineScenario(int count, int firstUin = 1000) {
  std::string scenario = R"({"contacts": [)";
  for (int i = 0; i < count; ++i)
    scenario += (i ? "," : "") + std::string(R"({"uin": )") + std::to_string(firstUin + i) +
                R"(, "online": true})";
  return scenario + "]}";
}

class Sim {
public:
  // Starts icqsim with the scenario text (none: the built-in demo) and waits until it listens.
  explicit Sim(const std::string &scenario = {}, std::vector<std::string> extra = {}) {
    if (!scenario.empty()) {
      std::ofstream(dir_.File("scenario.json")) << scenario;
      extra.insert(extra.begin(), {"--scenario", dir_.File("scenario.json")});
    }
    args_ = extra;
    SetEnvironment("ICQMAPI_SOCKET", SocketPath());
    Start();
  }

  void Start() {
    std::vector<std::string> args = {"--socket", SocketPath()};
    args.insert(args.end(), args_.begin(), args_.end());
    process_ = std::make_unique<testsupport::ChildProcess>(
        ICQSIM_PATH, args, testsupport::ChildProcess::Stderr::Apart);
    listening_ = WaitUntilListening(*process_);
  }

  bool Listening() const { return listening_; }
  testsupport::ChildProcess &Process() { return *process_; }
  std::string SocketPath() const { return SimAddress(dir_); }
  const testsupport::TempFolder &Dir() const { return dir_; }

private:
  testsupport::TempFolder dir_;
  std::vector<std::string> args_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  bool listening_ = false;
};

} // namespace icqtest
