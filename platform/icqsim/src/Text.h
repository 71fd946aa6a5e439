// Small text helpers for the console and the action lines.
#pragma once

#include <chrono>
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

// Prints one line to standard output. Lines are queued for a thread of their own that writes
// them, so that a reader that stops reading never stalls the caller. Past a bound of queued
// text, lines are dropped, and "N lines of output dropped" takes their place once the output
// moves again.
void Say(const std::string &line);
// The same for text that does not end a line (the console's prompt); it is dropped silently.
void Print(const std::string &text);
// Waits until everything queued is written, or the timeout passes: false then.
bool FlushOutput(std::chrono::milliseconds timeout);

// While one lives, what is said waits to be handed to the writer together, at the end of the
// last, rather than waking it for every line.
class OutputBatch {
public:
  OutputBatch();
  ~OutputBatch();
  OutputBatch(const OutputBatch &) = delete;
  OutputBatch &operator=(const OutputBatch &) = delete;
};

} // namespace icqsim
