#include "icqproto/SocketPath.h"

#include <cstdlib>
#include <unistd.h>

namespace icqproto {

std::string DefaultSocketDir() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/icqsim";
  return "/tmp/icqsim-" + std::to_string(static_cast<unsigned long>(getuid()));
}

std::string DefaultSocketPath() {
  return DefaultSocketDir() + "/api.sock";
}

std::string SocketPathFromEnvironment() {
  const char *path = std::getenv(kSocketEnv);
  if (path && *path) return path;
  return DefaultSocketPath();
}

} // namespace icqproto
