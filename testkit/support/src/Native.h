// What the shared half of ChildProcess and TempFolder needs of the platform; each platform's
// folder under src/ defines it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport::native {

// Reads what the pipe holds, waiting for some; 0 at its end (or on an error).
std::size_t Read(std::intptr_t pipe, char *buffer, std::size_t size);
void Close(std::intptr_t pipe);
// Whether the platform's programs end their lines with "\r\n".
extern const bool CrLfLines;

// Makes a new folder, private to the user, whose name starts with prefix; its path.
std::string MakeTempFolder(const std::string &prefix);
// Gives the owner what it needs to remove path and what it holds.
void OpenToOwner(const std::string &path);
extern const char Separator;

} // namespace testsupport::native
