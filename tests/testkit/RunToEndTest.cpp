// RunToEnd: a program's input, both outputs and exit code in one call.
#include <testsupport/RunToEnd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using testsupport::RunResult;
using testsupport::RunToEnd;

TEST(RunToEnd, GivesTheOutputsApartAndTheExitCode) {
  RunResult r =
      RunToEnd(ECHO_HELPER, {"lines"}, "one\nerror bad\ntwo\nerror worse\nexit 4\nlost\n");
  EXPECT_EQ(r.ExitCode, 4);
  EXPECT_EQ(r.Out, "one\ntwo\n");
  EXPECT_EQ(r.Err, "bad\nworse\n");
}

TEST(RunToEnd, WithoutInputTheProgramSeesItsEnd) {
  RunResult r = RunToEnd(ECHO_HELPER, {"lines"});
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");
}

TEST(RunToEnd, MoreInputAndOutputThanAPipeHolds) {
  // Written while the output is read: neither side waits for the other to finish.
  std::string input;
  while (input.size() < 256 * 1024)
    input += "line " + std::to_string(input.size()) + " of the input to copy back\n";
  RunResult r = RunToEnd(ECHO_HELPER, {"lines"}, input);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out.size(), input.size());
  EXPECT_TRUE(r.Out == input);
}

TEST(RunToEnd, InputThatTheProgramDoesNotReadIsNoError) {
  RunResult r = RunToEnd(ECHO_HELPER, {"args", "only", "this"}, std::string(1 << 20, 'x'));
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "only\nthis\n");
}

TEST(RunToEnd, AProgramThatCannotStartThrows) {
  EXPECT_THROW(RunToEnd("/nonexistent/talvane/no-such-program", {}), std::runtime_error);
}

} // namespace
