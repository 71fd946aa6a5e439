// Runs a program to its end with a text on its standard input and collects what it wrote.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int ExitCode = -1; // 128 plus the signal's number when a signal ended the program
  std::string Out;
  std::string Err;
};

// Throws std::runtime_error when the program cannot be started. On Windows the outputs'
// line ends "\r\n" come back as "\n".
RunResult RunToEnd(const std::string &program, const std::vector<std::string> &args,
                   const std::string &input = "");

} // namespace testsupport
