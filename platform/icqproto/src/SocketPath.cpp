/*
 * Lets a non-empty environment variable override the platform's own default path.
 */
#include "icqproto/SocketPath.h"

#include <cstdlib>

namespace icqproto {

std::string SocketPathFromEnvironment() {
  const char *path = std::getenv(kSocketEnv);
  if (path && *path) return path;
  return DefaultSocketPath();
}

} // namespace icqproto
