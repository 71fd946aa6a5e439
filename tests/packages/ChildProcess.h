// Runs a program to its end with a text on its standard input and collects what it wrote.
#pragma once

#include <string>
#include <vector>

struct TChildResult {
  int ExitCode = -1; // -1 when the program did not exit normally
  std::string Out;
  std::string Err;
};

TChildResult RunChild(const std::string &program, const std::vector<std::string> &args,
                      const std::string &input = "");

// A fresh directory under the test's temporary directory.
std::string MakeTempDir();
