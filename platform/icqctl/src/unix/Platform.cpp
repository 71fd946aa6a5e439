// POSIX: signals set an atomic flag; arguments are UTF-8.
#include "../Platform.h"

#include "../Text1252.h"

#include <csignal>
#include <cstdlib>

namespace icqctl {

namespace {

// A type that a signal handler may write; volatile makes each poll read it anew.
volatile std::sig_atomic_t stopRequested = 0;

extern "C" void OnStopSignal(int) {
  stopRequested = 1;
}

} // namespace

void CatchStopSignals() {
  struct sigaction action {};
  // No flags are set, SA_RESTART included, so a blocking wait can end with EINTR and its caller
  // can look at StopRequested.
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() {
  return stopRequested != 0;
}

// Replaces a value that is already set.
void SetEnvironment(const char *name, const std::string &value) {
  ::setenv(name, value.c_str(), 1);
}

bool HasEnvironment(const char *name) {
  return std::getenv(name) != nullptr;
}

bool ArgumentTo1252(const std::string &argument, std::string &out) {
  return Utf8To1252(argument, out);
}

} // namespace icqctl
