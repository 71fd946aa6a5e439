/*
 * Runs a program on a pseudo-terminal and gathers what it draws in screen_, reading from the
 * master side. No thread does the reading: output is taken in only while WaitFor or Wait runs, so
 * Screen() shows what those calls have read so far. waited_ records that the program has been
 * reaped, after which status_ holds its final result and the destructor leaves the process id
 * alone.
 */
#include <testsupport/PseudoTerminal.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace testsupport {

PseudoTerminal::PseudoTerminal(const std::string &program, const std::vector<std::string> &args,
                               const Environment &environment) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // A failed exec shows only as exit code 127 from Wait; Started() is true all the same. execv
  // does not search PATH, so program must be a path.
  pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    for (const auto &[name, value] : environment)
      ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

PseudoTerminal::~PseudoTerminal() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    waited_ = true;
  }
  if (master_ >= 0) ::close(master_);
}

bool PseudoTerminal::Type(const std::string &keys) {
  return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

bool PseudoTerminal::WaitFor(const std::string &text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searched before the deadline is checked, so text already read is found even with a zero
    // timeout. from_ moves only on a match: with "> ok> " on the screen, two waits for "> " match
    // at 0 and 4 and leave from_ at 6.
    const std::size_t at = screen_.find(text, from_);
    if (at != std::string::npos) {
      from_ = at + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof(buffer));
    if (n <= 0) return false; // the program is gone
    screen_.append(buffer, static_cast<std::size_t>(n));
  }
}

void PseudoTerminal::Signal(int signal) {
  ::kill(pid_, signal);
}

bool PseudoTerminal::WaitForRawInput(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    termios mode{};
    // On Linux the master reports the settings the program made on its own side. A mode change
    // wakes no poll, hence the short sleeps.
    if (::tcgetattr(master_, &mode) != 0) return false;
    if ((mode.c_lflag & ICANON) == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A later call returns the same result from status_ without waiting again. A program killed at the
// timeout gives 128 + 9 = 137.
int PseudoTerminal::Wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!waited_) {
    const pid_t ended = ::waitpid(pid_, &status_, WNOHANG);
    if (ended == pid_ || ended < 0) {
      waited_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      waited_ = true;
      break;
    }
    // What the program writes meanwhile is kept, so that it cannot block on a full terminal.
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char buffer[4096];
      // Once the program's side is closed, poll returns at once and read fails; the sleep then
      // keeps this loop from spinning until the program can be reaped.
      const ssize_t n = ::read(master_, buffer, sizeof(buffer));
      if (n > 0)
        screen_.append(buffer, static_cast<std::size_t>(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

} // namespace testsupport
