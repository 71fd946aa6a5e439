// Setting the environment, naming icqsim's address and ending it by force, through the kit's
// platform halves.
#pragma once

#include <testsupport/ChildProcess.h>
#include <testsupport/Environment.h>
#include <testsupport/TempFolder.h>

#include <string>

namespace icqtest {

inline void SetEnvironment(const char *name, const std::string &value) {
  testsupport::SetEnvironment(name, value);
}

inline void UnsetEnvironment(const char *name) {
  testsupport::UnsetEnvironment(name);
}

// Where a server of one test listens: a socket in the test's folder, or on Windows a pipe
// named after that folder, which is as unique.
inline std::string SimAddress(const testsupport::TempFolder &folder,
                              const std::string &name = "api.sock") {
  return testsupport::ServerAddress(folder, name);
}

// Removes what a killed server left at its address: a socket file on Unix; a pipe goes with
// its last handle.
inline void RemoveLeftover(const std::string &address) {
  testsupport::RemoveServerLeftover(address);
}

// Ends the child at once, as a crash would, with no chance to clean up after itself.
inline void Kill(testsupport::ChildProcess &child) {
  child.Kill();
}

} // namespace icqtest
