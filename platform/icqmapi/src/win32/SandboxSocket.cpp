#include "../SandboxSocket.h"

namespace icqmapi {

// A pipe's name is the same inside an application's container and out of it.
std::string HostSocketOfSandbox(const std::string &) {
  return {};
}

} // namespace icqmapi
