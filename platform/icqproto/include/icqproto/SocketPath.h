// Where the simulated client listens and the library connects.
//
// On Linux and the other POSIX systems that is a Unix socket, by default
// $XDG_RUNTIME_DIR/icqsim/api.sock, or /tmp/icqsim-<uid>/api.sock where XDG_RUNTIME_DIR is unset
// or empty; its folder must be the user's own and closed to others.
//
// On Windows it is a local named pipe in byte mode, by default
//   \\.\pipe\icqsim-<user SID>-<logon session>
// where the user SID is the process token's user in its string form (S-1-5-21-...) and the
// logon session is the token's authentication id, 16 lower-case hexadecimal digits (its high
// part, then its low part). Each user, and each logon of that user, so finds a pipe of its own:
// a second logon (a service, another desktop session) starts a client of its own rather than
// reaching into the first one's. A name given instead must be a local pipe name (\\.\pipe\...).
#pragma once

#include <string>
#include <string_view>

namespace icqproto {

// The variable that names the socket (on Windows the pipe), overriding the default.
inline constexpr const char *kSocketEnv = "ICQMAPI_SOCKET";

// The default place, as the comment above describes; on Windows empty when the process token
// cannot be read.
std::string DefaultSocketPath();

// ICQMAPI_SOCKET when it is set and not empty, else the default. Read anew at each call, so
// a program may change the variable between connections.
std::string SocketPathFromEnvironment();
// The same, for a caller that asks at every call: the variable's own characters when it is set
// (valid until the environment changes), else the default, made in storage.
std::string_view SocketPathFromEnvironment(std::string &storage);

#if defined(_WIN32)

// The prefix of every local pipe name.
inline constexpr const char *kLocalPipePrefix = "\\\\.\\pipe\\";

// Whether name is a local pipe name: the prefix (in any case) and a name after it whose parts,
// split at "\\", are not empty, not "." or "..", and not UNC (in any case), with no "/" in it.
// Names of files, devices, other machines' pipes and shares, and names that Windows folds into
// one of those before it opens them, are not.
bool IsLocalPipeName(const std::string &name);

// The user that the current process runs as, as a string SID; empty when it cannot be read.
std::string CurrentUserSid();

// The user that process pid runs as, as a string SID; empty when the process cannot be opened
// or its token read (a process of another user commonly cannot).
std::string ProcessUserSid(unsigned long pid);

// The current process token's logon session, as it appears in the default pipe name; empty
// when it cannot be read.
std::string CurrentLogonSession();

#else

// $XDG_RUNTIME_DIR/icqsim, or /tmp/icqsim-<uid> where XDG_RUNTIME_DIR is unset or empty.
std::string DefaultSocketDir();

// The folder that holds the socket at path ("." for a bare name), without trailing slashes.
std::string SocketDirectory(const std::string &path);

// Whether the folder dir may hold a socket that only this user can reach: a real folder (not
// a symbolic link), owned by the effective user, closed to everybody else (no group or other
// permission bits). On refusal, why names the folder, its owner and mode, and how to fix it.
bool IsPrivateDirectory(const std::string &dir, std::string &why);

#endif

} // namespace icqproto
