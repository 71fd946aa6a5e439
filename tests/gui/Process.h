// A child process with its standard input and output on pipes, for tests that drive a
// server or a helper program and wait for what it prints.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class TChildProcess {
public:
  explicit TChildProcess(const std::vector<std::string> &argv);
  TChildProcess(const TChildProcess &) = delete;
  TChildProcess &operator=(const TChildProcess &) = delete;
  // Stops the child with SIGTERM, if it still runs, and reaps it.
  ~TChildProcess();

  void Write(const std::string &text);
  // The next line of output, without waiting more than timeout; none at the end or on time-out.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Whether the child has ended; its status is then ExitStatus().
  bool Exited();
  int ExitStatus() const { return status_; }

private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool exited_ = false;
  int status_ = -1;
};
