/*
 * Finds the socket's path: the environment variable named by kSocketEnv, or the default path when
 * that is unset or empty.
 */
#include "icqproto/SocketPath.h"

#include <cstdlib>

namespace icqproto {

std::string SocketPathFromEnvironment() {
  std::string storage;
  const std::string_view path = SocketPathFromEnvironment(storage);
  return path.data() == storage.data() ? storage : std::string(path);
}

// The view points either into the environment or into storage, so storage must outlive it and stay
// unchanged.
std::string_view SocketPathFromEnvironment(std::string &storage) {
  const char *path = std::getenv(kSocketEnv);
  if (path && *path) return path;
  storage = DefaultSocketPath();
  return storage;
}

} // namespace icqproto
