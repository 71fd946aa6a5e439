// A fixture piece: icqsim on a private socket (a pipe on Windows), with ICQMAPI_SOCKET pointing
// at it: the kit's fixture, with the scenario given as its text and icqsim's standard error
// apart, and a failure to start told by Listening() rather than thrown.
#pragma once

#include "Environment.h"

#include <IcqSimFixture.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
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
    talvane::testing::TIcqSim::Options options;
    options.scenarioText = scenario;
    options.arguments = std::move(extra);
    options.errorsApart = true;
    try {
      sim_ = std::make_unique<talvane::testing::TIcqSim>(options);
      listening_ = true;
    } catch (const std::runtime_error &e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }

  // Starts it again, on the same socket with the same arguments, once the last one has ended.
  void Start() { listening_ = sim_->Start(); }

  bool Listening() const { return listening_; }
  testsupport::ChildProcess &Process() { return sim_->Process(); }
  std::string SocketPath() const { return sim_->Socket(); }
  const testsupport::TempFolder &Dir() const { return sim_->Folder(); }

private:
  std::unique_ptr<talvane::testing::TIcqSim> sim_;
  bool listening_ = false;
};

} // namespace icqtest
