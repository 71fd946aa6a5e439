// The designer hosts at a terminal, on the far side of a pseudo-terminal, as a person runs
// them: a prompt, line editing and history where the build has libedit, errors without line
// numbers, and a failed command that does not decide the exit status.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class Terminal {
public:
  explicit Terminal(const char *program) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("ICQMAPI_SOCKET", "/nonexistent/talvane/icq.sock", 1);
      ::execl(program, program, static_cast<char *>(nullptr));
      ::_exit(127);
    }
  }

  ~Terminal() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (master_ >= 0) ::close(master_);
  }

  bool Started() const { return pid_ > 0; }

  void Type(const std::string &keys) {
    ASSERT_EQ(static_cast<ssize_t>(keys.size()), ::write(master_, keys.data(), keys.size()));
  }

  // Waits for text to appear on the screen after what was found last; true when it did.
  bool WaitFor(const std::string &text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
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

  const std::string &Screen() const { return screen_; }

  // The exit code, or -1 when the program did not exit by itself.
  int Wait() {
    if (!waited_) {
      ::waitpid(pid_, &status_, 0);
      waited_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

private:
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = 0;
  bool waited_ = false;
  std::string screen_;
  std::size_t from_ = 0;
};

class DesignerTerminal : public ::testing::TestWithParam<const char *> {
protected:
  std::string Program() const { return std::filesystem::path(GetParam()).filename().string(); }
};

TEST_P(DesignerTerminal, PromptsRunsCommandsAndEndsWithTheInput) {
  Terminal term(GetParam());
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitFor(Program() + "> "));
  term.Type("version\r");
  ASSERT_TRUE(term.WaitFor("Designer on run time")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  // At a terminal an error names the command without a line number, and the prompt returns.
  term.Type("close Form1\r");
  ASSERT_TRUE(term.WaitFor(Program() + ": close: No form named Form1 is open")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  term.Type("\x04"); // the end of input
  EXPECT_EQ(term.Wait(), 0) << term.Screen();
}

TEST_P(DesignerTerminal, EditsLinesAndRecallsThemWithTheArrowKeys) {
  if (!DESIGNER_LINE_EDITING) GTEST_SKIP() << "the designer was built without libedit";
  Terminal term(GetParam());
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  // A typing error mended with backspace: the command runs as corrected.
  term.Type("versoin\x7f\x7f\x7fion\r");
  ASSERT_TRUE(term.WaitFor("Designer on run time")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  // The line before comes back with the up arrow and runs again.
  term.Type("\x1b[A\r");
  ASSERT_TRUE(term.WaitFor("Designer on run time")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  term.Type("quit\r");
  EXPECT_EQ(term.Wait(), 0) << term.Screen();
}

INSTANTIATE_TEST_SUITE_P(Hosts, DesignerTerminal, ::testing::Values(DESIGNER40, DESIGNER30),
                         [](const auto &info) {
                           return std::filesystem::path(info.param).stem().string();
                         });

} // namespace
