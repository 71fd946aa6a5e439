// A server's listening Unix socket, set up as docs/protocol.md ("Where the server listens")
// says: the folder made private or refused, a stale socket file probed and removed, the bind
// under a umask that leaves the socket the user's alone. POSIX systems only; on Windows the
// server makes its pipe instances itself.
#pragma once

#if !defined(_WIN32)

#include <string>

namespace icqproto {

// Listens at path (non-blocking, close-on-exec, a queue of backlog): the descriptor, or -1
// with error saying why, naming who else may serve there as others ("another icqsim").
int ListenOnSocket(const std::string &path, const std::string &others, std::string &error,
                   int backlog = 64);

} // namespace icqproto

#endif
