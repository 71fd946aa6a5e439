// Where the simulated client listens and the library connects.
#pragma once

#include <string>

namespace icqproto {

// The variable that names the socket, overriding the default.
inline constexpr const char *kSocketEnv = "ICQMAPI_SOCKET";

// $XDG_RUNTIME_DIR/icqsim, or /tmp/icqsim-<uid> where XDG_RUNTIME_DIR is unset or empty.
std::string DefaultSocketDir();
std::string DefaultSocketPath();

// ICQMAPI_SOCKET when it is set and not empty, else the default. Read anew at each call, so
// a program may change the variable between connections.
std::string SocketPathFromEnvironment();

} // namespace icqproto
