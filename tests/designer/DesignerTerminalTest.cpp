// The designer hosts at a terminal, on the far side of a pseudo-terminal, as a person runs
// them: a prompt, line editing and history where the build has libedit, errors without line
// numbers, and a failed command that does not decide the exit status.
#include <testsupport/PseudoTerminal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// No client to reach: the hosts start without one.
const testsupport::PseudoTerminal::Environment kNoClient = {
    {"ICQMAPI_SOCKET", "/nonexistent/talvane/icq.sock"}};

class DesignerTerminal : public ::testing::TestWithParam<const char *> {
protected:
  std::string Program() const { return std::filesystem::path(GetParam()).filename().string(); }
};

TEST_P(DesignerTerminal, PromptsRunsCommandsAndEndsWithTheInput) {
  testsupport::PseudoTerminal term(GetParam(), {}, kNoClient);
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitFor(Program() + "> "));
  ASSERT_TRUE(term.Type("version\r"));
  ASSERT_TRUE(term.WaitFor("Designer on run time")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  // At a terminal an error names the command without a line number, and the prompt returns.
  ASSERT_TRUE(term.Type("close Form1\r"));
  ASSERT_TRUE(term.WaitFor(Program() + ": close: No form named Form1 is open")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  // The end of input, typed once the line editor reads key by key: the terminal's own line
  // discipline would take it as no key at all.
  if (DESIGNER_LINE_EDITING) {
    ASSERT_TRUE(term.WaitForRawInput()) << term.Screen();
  }
  ASSERT_TRUE(term.Type("\x04"));
  EXPECT_EQ(term.Wait(), 0) << term.Screen();
}

TEST_P(DesignerTerminal, EditsLinesAndRecallsThemWithTheArrowKeys) {
  if (!DESIGNER_LINE_EDITING) GTEST_SKIP() << "the designer was built without libedit";
  testsupport::PseudoTerminal term(GetParam(), {}, kNoClient);
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  // A typing error mended with backspace: the command runs as corrected.
  ASSERT_TRUE(term.Type("versoin\x7f\x7f\x7fion\r"));
  ASSERT_TRUE(term.WaitFor("Designer on run time")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  // The line before comes back with the up arrow and runs again.
  ASSERT_TRUE(term.Type("\x1b[A\r"));
  ASSERT_TRUE(term.WaitFor("Designer on run time")) << term.Screen();
  ASSERT_TRUE(term.WaitFor(Program() + "> "));

  ASSERT_TRUE(term.Type("quit\r"));
  EXPECT_EQ(term.Wait(), 0) << term.Screen();
}

INSTANTIATE_TEST_SUITE_P(Hosts, DesignerTerminal, ::testing::Values(DESIGNER40, DESIGNER30),
                         [](const auto &info) {
                           return std::filesystem::path(info.param).stem().string();
                         });

} // namespace
