// What icqctl does differently on each platform (unix/Platform.cpp, win32/Platform.cpp).
#pragma once

#include <string>

namespace icqctl {

// From now on SIGINT and SIGTERM (on Windows Ctrl+C, Ctrl+Break and the console's closing)
// only set the flag that StopRequested reads.
void CatchStopSignals();
bool StopRequested();

// Sets the variable in icqctl's own environment, where the client library reads it.
void SetEnvironment(const char *name, const std::string &value);
// Whether the variable is set, to anything.
bool HasEnvironment(const char *name);

// A text from the command line in the client's code page 1252: from UTF-8 on Linux, unchanged
// on Windows, where the arguments arrive in the ANSI code page. False when it cannot be.
bool ArgumentTo1252(const std::string &argument, std::string &out);

} // namespace icqctl
