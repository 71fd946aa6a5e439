// The checks: each holds the server under test to one rule of docs/protocol.md and writes a
// line to the report. They run in order, each on connections of its own, so that a server
// that fails one still meets the rest.
#pragma once

#include "Report.h"

#include <chrono>
#include <string>

namespace icqconform {

struct Options {
  std::string socket;   // the server's socket or pipe
  std::string driver;   // the driver command; empty: the checks that need it are skipped
  bool quick = false;   // skip the checks that wait for the server's timeouts
  bool actions = false; // also send SetOwnerState and SetOwnerPhoneState, which change state
  // The timeouts the server was started with (docs/protocol.md, "Limits and timeouts").
  std::chrono::milliseconds greetingTimeout{10000};
  std::chrono::milliseconds partialFrameTimeout{10000};
  // How long the server may take to start listening, and a notification to arrive.
  std::chrono::milliseconds wait{10000};
  int flood = 3000;    // notifications pushed at a subscriber that reads nothing
  int fileEvery = 100; // one FileReceived among the flood every so many
};

// Runs every check; the number of failures.
int RunChecks(const Options &options, Report &report);

} // namespace icqconform
