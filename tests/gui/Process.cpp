/*
 * Starts a program with two pipes as its standard input and output, then exchanges text with it.
 * Write feeds one pipe; ReadLine gathers the other's bytes in buffer_ and hands them out line by
 * line. The destructor asks Exited first, so a child already reaped is not signalled or waited for
 * again.
 */
#include "Process.h"

#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

TChildProcess::TChildProcess(const std::vector<std::string> &argv) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The child goes when the test does, even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // dup2 clears close-on-exec on the copies, so they survive execvp while the original pipe ends
    // close.
    dup2(in[0], 0);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    std::vector<char *> args;
    for (const std::string &arg : argv)
      args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; ExitStatus() then holds the raw wait status, 127 * 256 =
    // 32512.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this end, read could not report the end of output.
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  // Writing to an ended child then fails in Write instead of killing the test.
  std::signal(SIGPIPE, SIG_IGN);
}

TChildProcess::~TChildProcess() {
  if (!Exited()) {
    kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
  }
  close(in_);
  close(out_);
}

void TChildProcess::Write(const std::string &text) {
  const char *data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(in_, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast truncates -0.4 ms to 0, so a zero timeout can still poll once for waiting output.
    if (left.count() < 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[512];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool TChildProcess::Exited() {
  if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  return exited_;
}
