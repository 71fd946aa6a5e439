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
  // Where the child's standard error goes: the test's own, into the lines read here, or into
  // lines of its own (ErrorLines, WaitForErrorLine), to tell what goes where.
  enum class Stderr { Inherited, Captured, Apart };

  SimProcess(const std::string &program, const std::vector<std::string> &args,
             Stderr stderrGoes = Stderr::Inherited);
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  // Waits for a line holding text that comes after the last line matched so far; false
  // when the process ends or the timeout passes first.
  bool WaitForLine(const std::string &text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same for the lines of standard error kept apart.
  bool WaitForErrorLine(const std::string &text,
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
  std::vector<std::string> ErrorLines();

private:
  struct Stream {
    std::vector<std::string> lines;
    std::size_t matched = 0;
    bool ended = false;
  };

  void ReadOutput(int fd, Stream &stream, bool holdable);
  bool WaitIn(Stream &stream, const std::string &text, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  bool held_ = false;
  int input_ = -1;
  bool waited_ = false;
  int status_ = 0;
  std::thread reader_, errorReader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Stream out_, err_;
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
