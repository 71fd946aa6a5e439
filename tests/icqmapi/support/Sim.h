// A fixture piece: icqsim on a private socket, with ICQMAPI_SOCKET pointing at it.
#pragma once

#include "SimProcess.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace icqtest {

class Sim {
public:
  // Starts icqsim with the scenario text (none: the built-in demo) and waits until it listens.
  explicit Sim(const std::string &scenario = {}, std::vector<std::string> extra = {}) {
    if (!scenario.empty()) {
      std::ofstream(dir_.File("scenario.json")) << scenario;
      extra.insert(extra.begin(), {"--scenario", dir_.File("scenario.json")});
    }
    args_ = extra;
    setenv("ICQMAPI_SOCKET", SocketPath().c_str(), 1);
    Start();
  }

  void Start() {
    std::vector<std::string> args = {"--socket", SocketPath()};
    args.insert(args.end(), args_.begin(), args_.end());
    process_ = std::make_unique<SimProcess>(ICQSIM_PATH, args, SimProcess::Stderr::Apart);
    listening_ = process_->WaitUntilListening();
  }

  bool Listening() const { return listening_; }
  SimProcess &Process() { return *process_; }
  std::string SocketPath() const { return dir_.File("api.sock"); }
  const TempDir &Dir() const { return dir_; }

private:
  TempDir dir_;
  std::vector<std::string> args_;
  std::unique_ptr<SimProcess> process_;
  bool listening_ = false;
};

} // namespace icqtest
