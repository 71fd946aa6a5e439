// ChildProcess on Linux: fork and exec with pipes for the standard streams, waitpid, signals.
#include "../Native.h"
#include "ProcessState.h"

#include <testsupport/ChildProcess.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace native {

const bool CrLfLines = false;

std::size_t Read(std::intptr_t pipe, char *buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(pipe), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

void Close(std::intptr_t pipe) {
  if (pipe >= 0) ::close(static_cast<int>(pipe));
}

} // namespace native

namespace {

// Puts fd at target in the child; dup2 onto itself would leave close-on-exec set.
void MoveTo(int fd, int target) {
  if (fd == target)
    ::fcntl(fd, F_SETFD, 0);
  else
    ::dup2(fd, target);
}

void CloseBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
}

} // namespace

void ChildProcess::Launch(const std::vector<std::string> &argv, Stderr stderrGoes, Pipe &output,
                          Pipe &error) {
  if (argv.empty()) throw std::invalid_argument("no program to start");
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  int null = -1;
  bool made = ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 &&
              ::pipe2(report, O_CLOEXEC) == 0 &&
              (stderrGoes != Stderr::Apart || ::pipe2(err, O_CLOEXEC) == 0);
  if (made && stderrGoes == Stderr::Discarded)
    made = (null = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) >= 0;
  auto closeAll = [&] {
    for (int *fds : {in, out, err, report})
      CloseBoth(fds);
    if (null >= 0) ::close(null);
  };
  if (!made) {
    closeAll();
    throw std::runtime_error(std::string("cannot make the child's pipes: ") + std::strerror(errno));
  }
  // Everything the child needs is made before the fork: after it, in a process with threads,
  // the child may only make async-signal-safe calls.
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    closeAll();
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // The child goes when the test does, even when the test is killed. (The signal comes when
    // the thread that started the child ends.)
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    // A group of its own, so that Stop reaches what the child starts in turn.
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    MoveTo(in[0], STDIN_FILENO);
    MoveTo(out[1], STDOUT_FILENO);
    if (stderrGoes == Stderr::Captured) MoveTo(out[1], STDERR_FILENO);
    if (stderrGoes == Stderr::Apart) MoveTo(err[1], STDERR_FILENO);
    if (stderrGoes == Stderr::Discarded) MoveTo(null, STDERR_FILENO);
    ::execvp(args[0], args.data());
    int failure = errno;
    if (::write(report[1], &failure, sizeof failure) < 0) {
    }
    ::_exit(127);
  }

  ::close(report[1]);
  report[1] = -1;
  // The report pipe closes on exec; an errno on it means exec failed.
  int failure = 0;
  ssize_t got;
  while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    closeAll();
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failure));
  }
  ::close(report[0]);
  ::close(in[0]);
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (null >= 0) ::close(null);
  native_ = std::make_unique<Native>();
  native_->pid = pid;
  input_ = in[1];
  output = out[0];
  error = err[0];
}

bool ChildProcess::Write(const std::string &bytes) {
  std::lock_guard<std::mutex> lock(inputMutex_);
  if (input_ < 0) return true;
  // A child that no longer reads must not end the test with SIGPIPE; the signal is blocked
  // in this thread for the write, and one it raised is taken back, so that the process keeps
  // the disposition it has (a test of SIGPIPE handling elsewhere still sees its own).
  sigset_t pipeSignal, before, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const char *data = bytes.data();
  std::size_t left = bytes.size();
  bool written = true;
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(input_), data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      if (errno == EPIPE && !wasPending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
      }
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return written;
}

void ChildProcess::CloseInput() {
  std::lock_guard<std::mutex> lock(inputMutex_);
  native::Close(input_);
  input_ = -1;
}

int ChildProcess::Wait() {
  std::lock_guard<std::mutex> lock(native_->mutex);
  if (!native_->reaped) {
    while (::waitpid(native_->pid, &native_->status, 0) < 0 && errno == EINTR) {
    }
    native_->reaped = true;
  }
  return native_->status;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  auto reap = [&] {
    std::lock_guard<std::mutex> lock(native_->mutex);
    if (!native_->reaped && ::waitpid(native_->pid, &native_->status, WNOHANG) == native_->pid)
      native_->reaped = true;
    return native_->reaped;
  };
  if (reap() || timeout.count() <= 0) return reap();
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, native_->pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) >= 0 ||
          errno != EINTR)
        break;
    }
    ::close(fd);
    return reap();
  }
  // Without pidfds (an old kernel): look again every few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reap()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ChildProcess::Signal(int signal) {
  std::lock_guard<std::mutex> lock(native_->mutex);
  if (!native_->reaped) ::kill(native_->pid, signal);
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  auto group = [&](int signal) {
    std::lock_guard<std::mutex> lock(native_->mutex);
    // Until it is reaped the child's id, and so its group's, cannot be taken by another.
    if (!native_->reaped && ::kill(-native_->pid, signal) != 0) ::kill(native_->pid, signal);
  };
  if (Exited()) return;
  group(SIGTERM);
  // A stopped child could not act on SIGTERM.
  group(SIGCONT);
  if (!WaitForExit(grace)) group(SIGKILL);
  Wait();
}

void ChildProcess::Kill() {
  Signal(SIGKILL);
  Wait();
}

int ChildProcess::ExitCode() {
  const int status = Wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProcessId ChildProcess::Pid() const {
  return native_->pid;
}

} // namespace testsupport
