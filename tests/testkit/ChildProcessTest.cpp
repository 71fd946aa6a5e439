// ChildProcess against a small helper program: lines both ways, where standard error goes,
// exit codes, time-outs, held output and stopping a child that will not stop.
#include <testsupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/wait.h>
#endif

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

bool Has(const std::vector<std::string> &lines, const std::string &line) {
  for (const std::string &l : lines)
    if (l == line) return true;
  return false;
}

TEST(ChildProcess, EchoesLinesInOrderAndEndsAtTheEndOfItsInput) {
  ChildProcess child(ECHO_HELPER, {"lines"});
  child.Send("first");
  child.Send("second line, with spaces");
  child.Send("");
  child.Send("third");
  ASSERT_TRUE(child.WaitForLine("third"));
  EXPECT_EQ(child.Lines(),
            (std::vector<std::string>{"first", "second line, with spaces", "", "third"}));
  child.CloseInput();
  ASSERT_TRUE(child.WaitForExit(10s));
  EXPECT_EQ(child.ExitCode(), 0);
  // Sent after the close: nothing is written, and nothing fails.
  child.Send("late");
}

TEST(ChildProcess, ReadLineAndWaitForLineShareOnePlaceInTheOutput) {
  ChildProcess child(std::vector<std::string>{ECHO_HELPER, "lines"});
  for (const char *line : {"a1", "b2", "a3", "b4"})
    child.Send(line);
  // A match moves past the matched line; later waits look only after it.
  ASSERT_TRUE(child.WaitForLine("b"));
  EXPECT_EQ(child.ReadLine(10s), std::optional<std::string>("a3"));
  ASSERT_TRUE(child.WaitForLine("4"));
  EXPECT_FALSE(child.WaitForLine("a", 100ms)) << "a1 and a3 are behind the last match";
  child.Send("a5");
  EXPECT_TRUE(child.WaitForLine("a"));
  child.CloseInput();
  EXPECT_EQ(child.ReadLine(10s), std::nullopt) << "the output ended";
}

TEST(ChildProcess, PassesArgumentsThroughUnchanged) {
  // What a command line must quote on Windows: spaces, quotes, backslashes before quotes and
  // at the end, empty arguments.
  const std::vector<std::string> args = {"plain",
                                         "two words",
                                         "",
                                         "say \"hi\"",
                                         "trailing\\",
                                         "two\\\\",
                                         "a\\\"b c",
                                         "C:\\Program Files\\x\\",
                                         "tab\tinside",
                                         "\"",
                                         "\\\\server\\share"};
  std::vector<std::string> argv = {"args"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(ECHO_HELPER, argv);
  ASSERT_TRUE(child.WaitForExit(10s));
  EXPECT_EQ(child.ExitCode(), 0);
  // Every line is in once the output has ended.
  ASSERT_FALSE(child.WaitForLine("not among them", 10s));
  EXPECT_EQ(child.Lines(), args);
}

struct ExitCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> input;
  int code;
};

void PrintTo(const ExitCase &c, std::ostream *os) {
  *os << c.name;
}

class ChildExit : public testing::TestWithParam<ExitCase> {};

TEST_P(ChildExit, GivesTheChildsExitCode) {
  ChildProcess child(ECHO_HELPER, GetParam().args);
  for (const std::string &line : GetParam().input)
    child.Send(line);
  ASSERT_TRUE(child.WaitForExit(10s));
  EXPECT_TRUE(child.Exited());
  EXPECT_EQ(child.ExitCode(), GetParam().code);
  // Asked again, the child is already reaped.
  EXPECT_EQ(child.ExitCode(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Codes, ChildExit,
                         testing::Values(ExitCase{"Zero", {"exit", "0"}, {}, 0},
                                         ExitCase{"Three", {"exit", "3"}, {}, 3},
                                         ExitCase{"HighestByte", {"exit", "255"}, {}, 255},
                                         ExitCase{"AfterInput", {"lines"}, {"one", "exit 7"}, 7},
                                         ExitCase{"UsageError", {"frobnicate"}, {}, 2}),
                         [](const testing::TestParamInfo<ExitCase> &info) {
                           return std::string(info.param.name);
                         });

struct ErrorCase {
  const char *name;
  ChildProcess::Stderr goes;
  bool inOutput;
  bool inErrorLines;
};

void PrintTo(const ErrorCase &c, std::ostream *os) {
  *os << c.name;
}

class ChildStderr : public testing::TestWithParam<ErrorCase> {};

TEST_P(ChildStderr, GoesWhereAsked) {
  ChildProcess child(ECHO_HELPER, {"lines"}, GetParam().goes);
  child.Send("out before");
  child.Send("error to standard error");
  child.Send("out after");
  child.Send("error second error");
  child.CloseInput();
  ASSERT_TRUE(child.WaitForExit(10s));
  ASSERT_EQ(child.ReadLine(10s), "out before");
  // The outputs are read to their ends once this wait returns.
  while (child.ReadLine(10s)) {
  }
  EXPECT_FALSE(child.WaitForErrorLine("never written", 10s));

  const std::vector<std::string> out = child.Lines(), err = child.ErrorLines();
  EXPECT_TRUE(Has(out, "out after"));
  EXPECT_EQ(Has(out, "to standard error"), GetParam().inOutput);
  EXPECT_EQ(Has(out, "second error"), GetParam().inOutput);
  EXPECT_EQ(Has(err, "to standard error"), GetParam().inErrorLines);
  EXPECT_EQ(err.size(), GetParam().inErrorLines ? 2u : 0u);
  EXPECT_EQ(out.size(), GetParam().inOutput ? 4u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ChildStderr,
    testing::Values(ErrorCase{"Inherited", ChildProcess::Stderr::Inherited, false, false},
                    ErrorCase{"Captured", ChildProcess::Stderr::Captured, true, false},
                    ErrorCase{"Apart", ChildProcess::Stderr::Apart, false, true},
                    ErrorCase{"Discarded", ChildProcess::Stderr::Discarded, false, false}),
    [](const testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

TEST(ChildProcess, WaitErrorLineFindsStandardErrorKeptApart) {
  ChildProcess child(ECHO_HELPER, {"lines"}, ChildProcess::Stderr::Apart);
  child.Send("error it went wrong");
  EXPECT_TRUE(child.WaitForErrorLine("went wrong"));
  EXPECT_FALSE(child.WaitForLine("went wrong", 100ms));
}

TEST(ChildProcess, WaitsTimeOutOnASilentChild) {
  ChildProcess child(ECHO_HELPER, {"lines"}, ChildProcess::Stderr::Apart);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.WaitForLine("anything", 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(child.ReadLine(200ms), std::nullopt);
  EXPECT_FALSE(child.WaitForErrorLine("anything", 200ms));
  EXPECT_FALSE(child.WaitForExit(200ms));
  EXPECT_FALSE(child.Exited());
  // Still there, and it still answers.
  child.Send("still here");
  EXPECT_TRUE(child.WaitForLine("still here"));
}

TEST(ChildProcess, WaitForLineEndsWithTheOutputNotWithTheTimeout) {
  ChildProcess child(ECHO_HELPER, {"exit", "0"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(child.WaitForLine("never", 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(ChildProcess, HeldOutputIsLeftUnreadUntilReleased) {
  ChildProcess child(ECHO_HELPER, {"lines"});
  child.Send("before");
  ASSERT_TRUE(child.WaitForLine("before"));
  child.HoldOutput(true);
  // Far more than the pipe and one read hold: the child blocks until the output is read.
  child.Send("flood 300000");
  EXPECT_FALSE(child.WaitForLine("flooded", 500ms));
  EXPECT_LT(child.Lines().size(), 300000u);
  child.HoldOutput(false);
  EXPECT_TRUE(child.WaitForLine("flooded"));
  EXPECT_EQ(child.Lines().size(), 300000u + 2);
}

TEST(ChildProcess, SendToAChildThatHasEndedThrows) {
  ChildProcess child(ECHO_HELPER, {"exit", "0"});
  ASSERT_TRUE(child.WaitForExit(10s));
  // Nobody reads the pipe any more. (Wine may still buffer a short line for a reader that
  // has gone; more than the pipe holds fails everywhere.)
  EXPECT_THROW(child.Send(std::string(1 << 20, 'x')), std::runtime_error);
#ifndef _WIN32
  // The failed write left no SIGPIPE behind and the process's disposition as it was.
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
#endif
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
  EXPECT_THROW(ChildProcess("/nonexistent/talvane/no-such-program", {}), std::runtime_error);
  EXPECT_THROW(ChildProcess(std::vector<std::string>{}), std::invalid_argument);
}

TEST(ChildProcess, StopEndsAChildThatReadsItsInput) {
  ChildProcess child(ECHO_HELPER, {"lines"});
  child.Send("up");
  ASSERT_TRUE(child.WaitForLine("up"));
  child.Stop();
  EXPECT_TRUE(child.Exited());
  EXPECT_FALSE(child.WaitForLine("anything", 100ms));
}

TEST(ChildProcess, StopEndsAChildThatIgnoresTheRequestAfterTheGrace) {
  ChildProcess child(ECHO_HELPER, {"stubborn"});
  ASSERT_TRUE(child.WaitForLine("ready"));
  const auto start = std::chrono::steady_clock::now();
  child.Stop(300ms);
  EXPECT_TRUE(child.Exited());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "ended before the grace";
  EXPECT_NE(child.ExitCode(), 0);
}

TEST(ChildProcess, DestroyingARunningChildEndsIt) {
  testsupport::ProcessId pid = 0;
  {
    ChildProcess child(ECHO_HELPER, {"lines"});
    pid = child.Pid();
    child.Send("up");
    ASSERT_TRUE(child.WaitForLine("up"));
  }
#ifndef _WIN32
  // Reaped as well: the id names no process, not even a zombie.
  EXPECT_NE(::kill(pid, 0), 0);
#else
  // Ended: the id names no process any more, or one that has exited.
  if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeProcess(process, &code));
    EXPECT_NE(code, STILL_ACTIVE);
    ::CloseHandle(process);
  }
#endif
}

#ifndef _WIN32
TEST(ChildProcess, SignalsReachTheChildAndShowInTheExitCode) {
  ChildProcess child(ECHO_HELPER, {"lines"});
  child.Signal(SIGSTOP);
  child.Send("while stopped");
  EXPECT_FALSE(child.WaitForLine("while stopped", 200ms));
  child.Signal(SIGCONT);
  EXPECT_TRUE(child.WaitForLine("while stopped"));
  child.Signal(SIGKILL);
  const int status = child.Wait();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(child.ExitCode(), 128 + SIGKILL);
}
#endif

} // namespace
