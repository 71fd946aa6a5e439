// A child process (usually icqsim) with its standard input and output on pipes, for tests
// and benchmarks that must wait for what it prints instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace icqtest {

class SimProcess {
public:
  // Where the child's standard error goes: the test's own, or into the lines read here.
  enum class Stderr { Inherited, Captured };

  SimProcess(const std::string &program, const std::vector<std::string> &args,
             Stderr stderrGoes = Stderr::Inherited);
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  // Waits for a line holding text that comes after the last line matched so far; false
  // when the process ends or the timeout passes first.
  bool WaitForLine(const std::string &text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for icqsim's "listening" line.
  bool WaitUntilListening() { return WaitForLine("icqsim: listening on "); }
  // Writes one console line to the child's standard input.
  void Send(const std::string &line);
  // Closes the child's standard input.
  void CloseInput();

  // While held, the child's output is left unread, so the pipe fills and its writes block.
  void HoldOutput(bool hold);

  void Signal(int signal);
  // Waits for the child to end; its exit status as waitpid gives it.
  int Wait();
  // Waits at most timeout for the child to end; false when it is still running.
  bool WaitForExit(std::chrono::milliseconds timeout);
  pid_t Pid() const { return pid_; }
  std::vector<std::string> Lines();

private:
  void ReadOutput(int fd);

  pid_t pid_ = -1;
  bool held_ = false;
  int input_ = -1;
  bool waited_ = false;
  int status_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::size_t matched_ = 0;
  bool ended_ = false;
};

// A fresh private directory under /tmp, removed with what it holds.
class TempDir {
public:
  TempDir();
  ~TempDir();
  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

} // namespace icqtest
