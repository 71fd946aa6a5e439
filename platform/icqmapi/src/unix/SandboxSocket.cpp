/*
 * Works out a second socket path from the environment for a process inside a Snap; each condition
 * that does not hold gives an empty string, on which Connect stops looking.
 */
#include "../SandboxSocket.h"

#include <icqproto/SocketPath.h>

#include <cstdlib>

namespace icqmapi {

std::string HostSocketOfSandbox(const std::string &path) {
  // A socket that the variable names is the one place to look.
  const char *named = std::getenv(icqproto::kSocketEnv);
  if (named && *named) return {};
  const char *variable = std::getenv("XDG_RUNTIME_DIR");
  if (!variable || !*variable || path != icqproto::DefaultSocketPath()) return {};
  std::string runtime = variable;
  while (runtime.size() > 1 && runtime.back() == '/')
    runtime.pop_back();
  const auto slash = runtime.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string last = runtime.substr(slash + 1);
  constexpr std::string_view kPrefix = "snap.";
  if (last.size() <= kPrefix.size() || last.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  // With XDG_RUNTIME_DIR=/run/user/1000/snap.foo/ the final slash is dropped first, the parent is
  // /run/user/1000, and the result is /run/user/1000/icqsim/api.sock.
  const std::string parent = slash == 0 ? std::string() : runtime.substr(0, slash);
  return parent + "/icqsim/api.sock";
}

} // namespace icqmapi
