// icqsim's command line and console as a person or a script meets them: usage errors, help,
// comments, errors on standard error, the exit status of a piped script, the log, and line
// editing at a terminal.
#include "support/Sim.h"

#include <ICQAPICalls.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <testsupport/PseudoTerminal.h>

#include <csignal>
#endif

using icqtest::WaitUntilListening;
using testsupport::ChildProcess;
using testsupport::TempFolder;

namespace {

bool AnyLineHas(const std::vector<std::string> &lines, const std::string &text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

struct BadCommandLine {
  const char *name;
  std::vector<std::string> args;
  const char *says; // part of the first line on standard error
};

void PrintTo(const BadCommandLine &b, std::ostream *os) {
  *os << b.name;
}

class CommandLine : public testing::TestWithParam<BadCommandLine> {};

TEST_P(CommandLine, UsageErrorExitsTwoWithTheProgramsName) {
  TempFolder dir;
  std::vector<std::string> args = {"--socket", icqtest::SimAddress(dir)};
  std::ofstream(dir.File("bad.json")) << R"({"contacts": [{"uin": "one"}]})";
  for (const std::string &a : GetParam().args)
    args.push_back(a == "BAD" ? dir.File("bad.json") : a);
  ChildProcess sim(ICQSIM_PATH, args, ChildProcess::Stderr::Apart);
  ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(10)));
  EXPECT_EQ(2, sim.ExitCode());
  // Waits until standard error is read to its end.
  EXPECT_TRUE(sim.WaitForErrorLine("icqsim: "));
  const auto errors = sim.ErrorLines();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(0u, errors[0].rfind("icqsim: ", 0)) << errors[0];
  EXPECT_NE(std::string::npos, errors[0].find(GetParam().says)) << errors[0];
  EXPECT_FALSE(AnyLineHas(sim.Lines(), "listening"));
}

INSTANTIATE_TEST_SUITE_P(
    Icqsim, CommandLine,
    testing::Values(BadCommandLine{"UnknownOption", {"--bogus"}, "--bogus"},
                    BadCommandLine{"MissingValue", {"--scenario"}, "--scenario"},
                    BadCommandLine{"StrayArgument", {"stray"}, "stray"},
                    BadCommandLine{"ValueOutOfRange", {"--partial-frame-timeout-ms", "0"}, "0"},
                    BadCommandLine{"MissingScenario",
                                   {"--scenario", "/nonexistent/s.json"},
                                   "/nonexistent/s.json"},
                    BadCommandLine{"InvalidScenario", {"--scenario", "BAD"}, "/contacts/0/uin"},
                    BadCommandLine{"LogNotWritable",
                                   {"--log", "/nonexistent/icqsim.log"},
                                   "/nonexistent/icqsim.log"}),
    [](const testing::TestParamInfo<BadCommandLine> &info) {
      return std::string(info.param.name);
    });

TEST(CommandLine, HelpAndVersionExitZero) {
  for (const char *flag : {"--help", "--version"}) {
    ChildProcess sim(ICQSIM_PATH, {flag}, ChildProcess::Stderr::Apart);
    EXPECT_TRUE(sim.WaitForLine(flag == std::string("--help") ? "--scenario" : "icqsim ")) << flag;
    ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(10))) << flag;
    EXPECT_EQ(0, sim.ExitCode()) << flag;
    // An empty text matches any line, so this waits for the end of standard error.
    EXPECT_FALSE(sim.WaitForErrorLine("")) << flag;
  }
}

// The usage names the program, not the path it was started by, and every line fits a
// terminal of 80 columns, but for a word longer than a line (the default pipe's name on
// Windows), which stands alone.
TEST(CommandLine, HelpNamesTheProgramAndFitsEightyColumns) {
  ChildProcess sim(ICQSIM_PATH, {"--help"}, ChildProcess::Stderr::Apart);
  ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(10)));
  // A line it never prints: this waits until its output is read to the end.
  EXPECT_FALSE(sim.WaitForLine("\x01"));
  const auto lines = sim.Lines();
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Usage: icqsim [OPTIONS]") != lines.end());
  EXPECT_TRUE(AnyLineHas(lines, "quit")) << "the console commands are listed";
  for (const std::string &line : lines) {
    const std::size_t text = line.find_first_not_of(' ');
    EXPECT_TRUE(line.size() <= 80 || line.find(' ', text) == std::string::npos) << line;
  }
}

// icqsim on a private socket with its standard error kept apart from its output.
class Console : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(WaitUntilListening(sim_)); }

  TempFolder dir_;
  ChildProcess sim_{
      ICQSIM_PATH, {"--socket", icqtest::SimAddress(dir_)}, ChildProcess::Stderr::Apart};
};

TEST_F(Console, HelpNamesTheFieldsAndCallsAndExplainsOneCommand) {
  sim_.Send("help");
  EXPECT_TRUE(sim_.WaitForLine("user UIN FIELD VALUE"));
  EXPECT_TRUE(sim_.WaitForLine("nickname firstname lastname email"));
  EXPECT_TRUE(sim_.WaitForLine("GetVersion RegisterNotify"));
  sim_.Send("help user");
  EXPECT_TRUE(sim_.WaitForLine("user UIN FIELD VALUE: changes a contact's field"));
  EXPECT_TRUE(sim_.WaitForLine("Fields: uin value1 ip nickname"));
  sim_.Send("help fail");
  EXPECT_TRUE(sim_.WaitForLine("Calls: GetVersion"));
  sim_.Send("help nope");
  EXPECT_TRUE(sim_.WaitForErrorLine("error: no command is named \"nope\""));
}

TEST_F(Console, ErrorsGoToStandardErrorAndNameWhatIsValid) {
  struct Refused {
    const char *command, *error;
  };
  for (const Refused &r : {
           Refused{"user 1234 colour red", "error: no user field is named \"colour\" (the "
                                           "fields are uin value1 ip nickname"},
           Refused{"me colour red", "(the fields are uin value1"},
           Refused{"fail GetColour on", "error: no call is named \"GetColour\" (the calls "
                                        "are GetVersion"},
           Refused{"dock", "error: usage: dock STATE"},
           Refused{"bogus", "error: unknown command \"bogus\" (try help)"},
           Refused{"user 1234 uin 2345", "error: uin: another contact has the UIN 2345"},
       }) {
    sim_.Send(r.command);
    EXPECT_TRUE(sim_.WaitForErrorLine(r.error)) << r.command;
  }
  sim_.Send("dock 1");
  ASSERT_TRUE(sim_.WaitForLine("docking 1: notify 2 to 0 subscribers"));
  EXPECT_FALSE(AnyLineHas(sim_.Lines(), "error"));
}

TEST_F(Console, CommentsAreIgnored) {
  sim_.Send("# a line that is only a comment");
  sim_.Send("   # after blanks");
  sim_.Send("dock 4   # to the left");
  ASSERT_TRUE(sim_.WaitForLine("docking 4: notify 2 to 0 subscribers"));
  // A # inside a word is part of it.
  sim_.Send("file report#1.txt # the weekly one");
  ASSERT_TRUE(sim_.WaitForLine("file \"report#1.txt\": notify 8"));
  sim_.Send("quit");
  ASSERT_TRUE(sim_.WaitForExit(std::chrono::seconds(10)));
  EXPECT_EQ(0, sim_.ExitCode());
  // An empty text matches any line: nothing follows the last answer, on either output.
  EXPECT_FALSE(sim_.WaitForLine(""));
  EXPECT_FALSE(sim_.WaitForErrorLine(""));
  EXPECT_EQ(3u, sim_.Lines().size()); // the listening line and the two answers
}

struct Script {
  const char *name;
  std::vector<std::string> lines;
  // Else by quit. On Windows, where no signal reaches a program without a console, the end of
  // its piped input stands in for the signal.
  bool stopBySignal;
  int status;
};

void PrintTo(const Script &s, std::ostream *os) {
  *os << s.name;
}

class PipedScript : public testing::TestWithParam<Script> {};

TEST_P(PipedScript, ExitsOneWhenALineFailed) {
  TempFolder dir;
  ChildProcess sim(ICQSIM_PATH, {"--socket", icqtest::SimAddress(dir)},
                   ChildProcess::Stderr::Apart);
  ASSERT_TRUE(WaitUntilListening(sim));
  for (const std::string &line : GetParam().lines)
    sim.Send(line);
  // A line that answers on standard output, so that all before it have been run.
  sim.Send("version 3");
  ASSERT_TRUE(sim.WaitForLine("version 3"));
  if (GetParam().stopBySignal)
#ifdef _WIN32
    sim.CloseInput();
#else
    sim.Signal(SIGTERM);
#endif
  else
    sim.Send("quit");
  ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(10)));
  EXPECT_EQ(GetParam().status, sim.ExitCode());
}

INSTANTIATE_TEST_SUITE_P(
    Icqsim, PipedScript,
    testing::Values(Script{"AllWork", {"dock 1", "# note", ""}, false, 0},
                    Script{"AllWorkThenSignal", {"dock 1"}, true, 0},
                    Script{"UsageError", {"dock x"}, false, 1},
                    Script{"FailureThenSuccess", {"bogus", "dock 1"}, false, 1},
                    Script{"FailureThenSignal", {"online 999"}, true, 1}),
    [](const testing::TestParamInfo<Script> &info) { return std::string(info.param.name); });

TEST(ConsoleLog, AppendsEveryLineWithItsTime) {
  TempFolder dir;
  const std::string log = dir.File("icqsim.log");
  std::ofstream(log) << "earlier\n";
  ChildProcess sim(ICQSIM_PATH, {"--socket", icqtest::SimAddress(dir), "--log", log},
                   ChildProcess::Stderr::Apart);
  ASSERT_TRUE(WaitUntilListening(sim));
  sim.Send("dock 5");
  sim.Send("bogus");
  sim.Send("quit");
  ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(10)));

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("earlier", lines[0]);
  const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*))");
  std::vector<std::string> said;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, stamped)) << lines[i];
    said.push_back(m[1]);
  }
  const std::vector<std::string> expected = {"icqsim: listening on " + icqtest::SimAddress(dir),
                                             "> dock 5",
                                             "docking 5: notify 2 to 0 subscribers",
                                             "> bogus",
                                             "error: unknown command \"bogus\" (try help)",
                                             "> quit"};
  EXPECT_EQ(expected, said);
}

#ifndef _WIN32
TEST(ConsoleTerminal, EditsLinesKeepsHistoryAndRedrawsThePrompt) {
  if (!ICQSIM_LINE_EDITING) GTEST_SKIP() << "icqsim was built without libedit";
  TempFolder dir;
  const std::string socket = icqtest::SimAddress(dir);
  ::setenv("ICQMAPI_SOCKET", socket.c_str(), 1);
  testsupport::PseudoTerminal term(ICQSIM_PATH, {"--socket", socket});
  ASSERT_TRUE(term.Started());
  ASSERT_TRUE(term.WaitFor("icqsim: listening on"));
  // Each key is typed once the prompt is shown and the line editor reads key by key: a key
  // typed while a command still runs waits in the terminal's own line discipline, which the
  // line editor sees only later, and a busy machine would make that a race.
  auto prompted = [&term] { return term.WaitFor("icqsim> ") && term.WaitForRawInput(); };
  ASSERT_TRUE(prompted()) << term.Screen();

  // A typing error mended with backspace: the command runs as corrected.
  ASSERT_TRUE(term.Type("shoz\x7fw\r"));
  ASSERT_TRUE(term.WaitFor("group \"Work\": 3456 \"Cat\" online;")) << term.Screen();
  ASSERT_TRUE(prompted()) << term.Screen();

  // The line before comes back with the up arrow and runs again.
  ASSERT_TRUE(term.Type("dock 7\r"));
  ASSERT_TRUE(term.WaitFor("docking 7: notify 2 to 0 subscribers"));
  ASSERT_TRUE(prompted()) << term.Screen();
  ASSERT_TRUE(term.Type("\x1b[A\r"));
  ASSERT_TRUE(term.WaitFor("docking 7: notify 2 to 0 subscribers")) << term.Screen();
  ASSERT_TRUE(prompted()) << term.Screen();

  // A line that nobody typed, from a library's call, is followed by the prompt again, with
  // what was typed so far.
  ASSERT_TRUE(term.Type("do"));
  ASSERT_TRUE(term.WaitFor("do"));
  ASSERT_TRUE(ICQAPICall_SendMessage(1234, "hello"));
  ASSERT_TRUE(term.WaitFor("message to 1234: \"hello\"")) << term.Screen();
  ASSERT_TRUE(term.WaitFor("icqsim> do")) << term.Screen();
  ASSERT_TRUE(term.Type("ck 2\r"));
  ASSERT_TRUE(term.WaitFor("docking 2: notify 2 to 0 subscribers")) << term.Screen();

  term.Signal(SIGTERM);
  EXPECT_EQ(0, term.Wait());
}
#else
TEST(ConsoleTerminal, EditsLinesKeepsHistoryAndRedrawsThePrompt) {
  GTEST_SKIP() << "icqsim edits no lines on Windows, and Wine gives a test no console to type at";
}
#endif

} // namespace
