// Windows: a console control handler sets an atomic flag; arguments are in the ANSI code page.
#include "../Platform.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace icqctl {

namespace {

std::atomic<bool> stopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
  case CTRL_CLOSE_EVENT:
    stopRequested = true;
    return TRUE;
  default:
    return FALSE;
  }
}

} // namespace

void CatchStopSignals() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() {
  return stopRequested.load();
}

void SetEnvironment(const char *name, const std::string &value) {
  // The C run time's copy and the process's own, which the library's run time may read.
  _putenv_s(name, value.c_str());
  SetEnvironmentVariableA(name, value.c_str());
}

bool HasEnvironment(const char *name) {
  return std::getenv(name) != nullptr;
}

bool ArgumentTo1252(const std::string &argument, std::string &out) {
  out = argument;
  return true;
}

} // namespace icqctl
