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

// The folder that holds the socket at path ("." for a bare name), without trailing slashes.
std::string SocketDirectory(const std::string &path);

// Whether the folder dir may hold a socket that only this user can reach: a real folder (not
// a symbolic link), owned by the effective user, closed to everybody else (no group or other
// permission bits). On refusal, why names the folder, its owner and mode, and how to fix it.
bool IsPrivateDirectory(const std::string &dir, std::string &why);

} // namespace icqproto
