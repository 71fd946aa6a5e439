// The environment and local servers' addresses on Linux: setenv, and sockets in the folder.
#include <testsupport/Environment.h>
#include <testsupport/TempFolder.h>

#include <cstdlib>
#include <unistd.h>

namespace testsupport {

void SetEnvironment(const std::string &name, const std::string &value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironment(const std::string &name) {
  ::unsetenv(name.c_str());
}

std::string ServerAddress(const TempFolder &folder, const std::string &name) {
  return folder.File(name);
}

void RemoveServerLeftover(const std::string &address) {
  ::unlink(address.c_str());
}

} // namespace testsupport
