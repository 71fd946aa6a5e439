// Opening a client's end of a named pipe, as the tests' raw clients do.
#pragma once

#include <windows.h>

#include <string>

namespace icqtest {

// Opens the pipe at path for overlapped reads and writes, waiting a while for a free instance
// while the server makes the next one; INVALID_HANDLE_VALUE when there is none.
HANDLE OpenPipe(const std::string &path);

} // namespace icqtest
