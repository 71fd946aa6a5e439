// Small text helpers for the console and the action lines.
#pragma once

#include <string>
#include <vector>

namespace icqsim {

// The text in double quotes, with quotes, backslashes and control characters escaped, so
// that a line shows exactly what arrived.
std::string Quote(const std::string &text);

// A whole decimal number, or hexadecimal with 0x; false for anything else.
bool ParseInteger(const std::string &text, long long &value);

// Splits at runs of blanks.
std::vector<std::string> Words(const std::string &line);

// Prints one line to standard output and flushes it at once.
void Say(const std::string &line);

} // namespace icqsim
