/*
 * Runs a child program with pipes on its standard streams, so that a test can wait for the lines
 * it prints. One thread per output pipe cuts the bytes into lines under mutex_ and signals
 * changed_; the line waits sleep on that condition and search on from the last match. Once the
 * child has been waited for, its status is kept and its pid is not signalled again. Destruction
 * kills a child not yet waited for and then joins the readers. A temporary directory with the
 * lifetime of its object is provided as well.
 */
#include "SimProcess.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace icqtest {

SimProcess::SimProcess(const std::string &program, const std::vector<std::string> &args,
                       Stderr stderrGoes) {
  // The -1 in err means that there is no separate pipe; the later checks on err rely on it.
  int in[2], out[2], err[2] = {-1, -1};
  // Close-on-exec keeps the original descriptors out of the child, while the dup2 copies stay open
  // there. A child that inherited in[1] would hold its own input open and never see it end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      (stderrGoes == Stderr::Apart && ::pipe2(err, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (stderrGoes == Stderr::Captured)
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  if (stderrGoes == Stderr::Apart)
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null. The pointers before it borrow from
  // program and args, which outlive the call.
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The child has its own copies by now. If the parent kept a write end open, the readers would
  // not see end of file when the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    throw std::runtime_error("cannot start " + program);
  }
  input_ = in[1];
  reader_ = std::thread(&SimProcess::ReadOutput, this, out[0], std::ref(out_), true);
  // Without a pipe of its own, err_ counts as ended from the start, so WaitForErrorLine returns
  // false at once instead of using up its timeout.
  if (err[0] >= 0)
    errorReader_ = std::thread(&SimProcess::ReadOutput, this, err[0], std::ref(err_), false);
  else
    err_.ended = true;
}

SimProcess::~SimProcess() {
  if (!waited_) {
    Signal(SIGKILL);
    Wait();
  }
  CloseInput();
  // A reader parked on held_ would never reach end of file, and the join below would hang.
  HoldOutput(false);
  if (reader_.joinable()) reader_.join();
  if (errorReader_.joinable()) errorReader_.join();
}

// Keeps the unfinished tail of one read for the next: "ab\ncd" stores "ab" and leaves "cd"; a
// following "e\n" is searched from index 2 and stores "cde".
void SimProcess::ReadOutput(int fd, Stream &stream, bool holdable) {
  std::string partial;
  char buf[65536];
  for (;;) {
    // The hold is looked at only between reads, so a read already blocked when the hold begins
    // still takes one more chunk.
    if (holdable) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !held_; });
    }
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    // Only the new bytes are searched, so that a long line costs its length once.
    std::size_t from = partial.size(), start = 0, pos;
    partial.append(buf, static_cast<std::size_t>(n));
    std::lock_guard<std::mutex> lock(mutex_);
    while ((pos = partial.find('\n', from)) != std::string::npos) {
      stream.lines.push_back(partial.substr(start, pos - start));
      start = from = pos + 1;
    }
    partial.erase(0, start);
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(mutex_);
  // Text after the last newline counts as a line once the pipe ends.
  if (!partial.empty()) stream.lines.push_back(partial);
  stream.ended = true;
  changed_.notify_all();
}

// Only a hit moves stream.matched, so a failed wait leaves the lines to the next call. A hit also
// passes over the lines before it: with "a", "b", "c", finding "b" sets matched to 2, and a later
// wait for "a" no longer sees the first line. The local next keeps a wakeup from searching old
// lines again.
bool SimProcess::WaitIn(Stream &stream, const std::string &text,
                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t next = stream.matched;
  bool hit = false;
  auto scan = [&] {
    for (; next < stream.lines.size() && !hit; ++next)
      if (stream.lines[next].find(text) != std::string::npos) {
        stream.matched = next + 1;
        hit = true;
      }
    return hit;
  };
  changed_.wait_for(lock, timeout, [&] { return scan() || stream.ended; });
  return hit || scan();
}

bool SimProcess::WaitForLine(const std::string &text, std::chrono::milliseconds timeout) {
  return WaitIn(out_, text, timeout);
}

bool SimProcess::WaitForErrorLine(const std::string &text, std::chrono::milliseconds timeout) {
  return WaitIn(err_, text, timeout);
}

void SimProcess::Send(const std::string &line) {
  std::string text = line + "\n";
  if (input_ >= 0 && ::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to the child");
}

void SimProcess::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void SimProcess::HoldOutput(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = hold;
  changed_.notify_all();
}

// A pidfd turns readable when the process ends, which gives poll a timeout that waitpid lacks.
// Wait then reaps the child without blocking.
bool SimProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (waited_) return true;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (fd < 0) throw std::runtime_error("pidfd_open failed");
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  ::close(fd);
  if (ready <= 0) return false;
  Wait();
  return true;
}

// After the child is reaped the system may give its pid to another process, which must not be hit.
void SimProcess::Signal(int signal) {
  if (!waited_) ::kill(pid_, signal);
}

int SimProcess::Wait() {
  if (!waited_) {
    ::waitpid(pid_, &status_, 0);
    waited_ = true;
  }
  return status_;
}

std::vector<std::string> SimProcess::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.lines;
}

std::vector<std::string> SimProcess::ErrorLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_.lines;
}

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/icqtest-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code reports a failed removal without throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

} // namespace icqtest
