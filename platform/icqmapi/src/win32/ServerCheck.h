// Who serves a pipe the library opened: before a byte is sent, the process at the other end must
// run as this user, at an integrity level no lower than this process's, in the same logon session.
#pragma once

#include <windows.h>

#include <string>

namespace icqmapi {

// Whether the server of pipe (opened at path) passes; notes why not. Fails closed: a server
// whose process id the pipe does not give (or gives as 0), or whose token cannot be read, is
// refused.
bool ServerIsOurs(HANDLE pipe, const std::string &path);

} // namespace icqmapi
