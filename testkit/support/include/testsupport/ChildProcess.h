// A child process for tests and benchmarks that drive a server or a helper program: its
// standard input on a pipe, its standard output read into lines by a thread of its own, and
// waits on those lines instead of fixed sleeps.
//
// On Linux the child runs in a process group of its own and gets SIGTERM when the thread that
// started it ends, so that it does not outlive a test that was killed: start it from a thread
// that lives as long as the child should.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace testsupport {

#ifdef _WIN32
using ProcessId = unsigned long;
#else
using ProcessId = pid_t;
#endif

struct RunResult;

class ChildProcess {
public:
  // Where the child's standard error goes: the test's own, into the lines of standard output,
  // into lines of its own (ErrorLines, WaitForErrorLine) to tell what goes where, or nowhere.
  enum class Stderr { Inherited, Captured, Apart, Discarded };

  // argv[0] is the program: a path, or a name looked up on the PATH.
  explicit ChildProcess(const std::vector<std::string> &argv,
                        Stderr stderrGoes = Stderr::Inherited);
  ChildProcess(const std::string &program, const std::vector<std::string> &args,
               Stderr stderrGoes = Stderr::Inherited);
  // Stops the child if it still runs (as Stop does, with a short grace) and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Waits for a line holding text that comes after the last line matched or read so far;
  // false when the output ends or the timeout passes first.
  bool WaitForLine(const std::string &text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same for the lines of standard error kept apart.
  bool WaitForErrorLine(const std::string &text,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The line of standard output after the last one matched or read; none when the output
  // ends or the timeout passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);

  // Writes one line to the child's standard input; throws std::runtime_error when the child
  // no longer reads it. Does nothing once the input is closed.
  void Send(const std::string &line);
  // Closes the child's standard input: it sees the end of its input.
  void CloseInput();
  // While held, the child's standard output is left unread, so the pipe fills and its
  // writes block.
  void HoldOutput(bool hold);

#ifndef _WIN32
  void Signal(int signal);
#endif
  // Asks the child to end and waits for it at most grace before ending it by force. On Linux
  // the request is SIGTERM, to the child's process group; on Windows it is the end of its
  // standard input, then TerminateProcess.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Ends the child at once, as a crash would, with no chance to clean up after itself, and
  // waits for it.
  void Kill();
  // Waits for the child to end. On Linux the status as waitpid gives it, on Windows the exit
  // code.
  int Wait();
  // Waits at most timeout for the child to end; false when it still runs.
  bool WaitForExit(std::chrono::milliseconds timeout);
  // Whether the child has ended, without waiting.
  bool Exited() {
    return WaitForExit(std::chrono::milliseconds(0));
  }
  // Waits for the child to end: its exit code, or 128 plus the signal's number when a signal
  // ended it, as a shell reports it.
  int ExitCode();
  ProcessId Pid() const;

  std::vector<std::string> Lines();
  std::vector<std::string> ErrorLines();

private:
  friend RunResult RunToEnd(const std::string &program, const std::vector<std::string> &args,
                            const std::string &input);

  // A pipe's end as the platform names it: a file descriptor, or a HANDLE.
  using Pipe = std::intptr_t;

  struct Stream {
    std::vector<std::string> lines;
    std::string text; // everything as read, when the whole text is kept
    std::size_t next = 0;
    bool ended = false;
  };
  struct Native;

  ChildProcess(const std::vector<std::string> &argv, Stderr stderrGoes, bool keepText);
  void Start(const std::vector<std::string> &argv, Stderr stderrGoes);
  // Starts the program; sets input_ and native_, and gives the pipes to read.
  void Launch(const std::vector<std::string> &argv, Stderr stderrGoes, Pipe &output, Pipe &error);
  void ReadOutput(Pipe pipe, Stream &stream, bool holdable);
  bool WaitIn(Stream &stream, const std::string &text, std::chrono::milliseconds timeout);
  bool Write(const std::string &bytes);
  void WaitForEndOfOutput();

  std::unique_ptr<Native> native_;
  std::mutex inputMutex_;
  Pipe input_ = -1;
  bool keepText_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  Stream out_, err_;
  std::thread reader_, errorReader_;
};

} // namespace testsupport
