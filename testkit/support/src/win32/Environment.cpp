// The environment and local servers' addresses on Windows: _putenv_s, and named pipes named
// after the folder.
#include <testsupport/Environment.h>
#include <testsupport/TempFolder.h>

#include <cstdlib>

namespace testsupport {

void SetEnvironment(const std::string &name, const std::string &value) {
  _putenv_s(name.c_str(), value.c_str());
}

void UnsetEnvironment(const std::string &name) {
  // An empty value removes the variable.
  _putenv_s(name.c_str(), "");
}

std::string ServerAddress(const TempFolder &folder, const std::string &name) {
  const std::string &path = folder.Path();
  return "\\\\.\\pipe\\icqtest-" + path.substr(path.find_last_of("\\/") + 1) + "-" + name;
}

void RemoveServerLeftover(const std::string &) {}

} // namespace testsupport
