// Setting the environment, naming icqsim's address and ending it by force the same way on
// every platform.
#pragma once

#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>

namespace icqtest {

inline void SetEnvironment(const char *name, const std::string &value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline void UnsetEnvironment(const char *name) {
#ifdef _WIN32
  // An empty value removes the variable.
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

// Where a server of one test listens: a socket in the test's folder, or on Windows a pipe
// named after that folder, which is as unique.
inline std::string SimAddress(const testsupport::TempFolder &folder,
                              const std::string &name = "api.sock") {
#ifdef _WIN32
  const std::string &path = folder.Path();
  return "\\\\.\\pipe\\icqtest-" + path.substr(path.find_last_of("\\/") + 1) + "-" + name;
#else
  return folder.File(name);
#endif
}

// Removes what a killed server left at its address: a socket file on Unix; a pipe goes with
// its last handle.
inline void RemoveLeftover(const std::string &address) {
#ifdef _WIN32
  (void)address;
#else
  ::unlink(address.c_str());
#endif
}

// Ends the child at once, as a crash would, with no chance to clean up after itself.
inline void Kill(testsupport::ChildProcess &child) {
#ifdef _WIN32
  if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, child.Pid())) {
    TerminateProcess(process, 137);
    CloseHandle(process);
  }
#else
  child.Signal(SIGKILL);
#endif
  child.Wait();
}

} // namespace icqtest
