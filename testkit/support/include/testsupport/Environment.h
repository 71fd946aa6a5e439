// The process's environment variables and the address of a local server, the same way on every
// platform.
#pragma once

#include <string>

namespace testsupport {

class TempFolder;

// Sets the variable for this process and the children it starts from now on.
void SetEnvironment(const std::string &name, const std::string &value);
// Removes the variable; nothing when it is not set.
void UnsetEnvironment(const std::string &name);

// Where a local server of one test listens: the socket name in folder, or on Windows a pipe
// named after folder and name, which is as unique.
std::string ServerAddress(const TempFolder &folder, const std::string &name);
// Removes what a server that was ended by force left at its address: its socket file on Linux.
// A pipe goes with its last handle, so on Windows there is nothing to remove.
void RemoveServerLeftover(const std::string &address);

} // namespace testsupport
