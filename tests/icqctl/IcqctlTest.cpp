// icqctl as a script meets it: every subcommand against icqsim, its text and JSON output read
// back, its exit statuses, and events as lines that follow the client's restarts.
#include "support/Environment.h"
#include "support/Sim.h"

#include <icqproto/Message.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/RunToEnd.h>
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#endif

using icqtest::Sim;
using json = nlohmann::ordered_json;
using testsupport::RunResult;
using testsupport::RunToEnd;

namespace {

// Runs the icqctl built at ICQCTL_PATH with these arguments and hands back its exit status,
// standard output and standard error. The child inherits this process's environment, so
// ICQMAPI_SOCKET and ICQMAPI_DEBUG as the tests set them reach it.
RunResult RunIcqctl(const std::vector<std::string> &args) {
  return RunToEnd(ICQCTL_PATH, args);
}

// Parses the whole standard output as one document. Output that is empty or not JSON makes parse
// throw, which fails the test; callers that need the reason check ExitCode first.
json Json(const RunResult &r) {
  return json::parse(r.Out);
}

using Fields = std::map<std::string, std::string>;

// The "Name  value" lines of text in blocks, a blank line ending each; a block's lines may be
// indented.
std::vector<Fields> TextBlocks(const std::string &text) {
  // Starts with one open block, so text without any blank line still gives a block.
  std::vector<Fields> blocks(1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      blocks.emplace_back();
      continue;
    }
    // Strips the indent, so a user's lines inside a group read like those of a plain list: "
    // Nickname  Ann" becomes "Nickname" with the value "Ann".
    line.erase(0, line.find_first_not_of(' '));
    const std::size_t blank = line.find(' ');
    // A line with a name alone stands for an empty text. Blanks inside a value stay, since only
    // the first run of them separates it from the name.
    std::string value = blank == std::string::npos ? "" : line.substr(blank);
    value.erase(0, value.find_first_not_of(' '));
    blocks.back()[line.substr(0, blank)] = value;
  }
  // A closing blank line, or empty text, leaves an open block without fields; it is dropped, so
  // empty text gives no blocks at all.
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

// The record's JSON fields as the text shows them: texts as they are, numbers in decimal.
Fields AsText(const json &record) {
  Fields fields;
  // Arrays are left out because the text shows them in other ways: a group's Users follow as
  // blocks of their own.
  for (const auto &[key, value] : record.items())
    if (!value.is_array())
      fields[key] = value.is_string() ? value.get<std::string>() : value.dump();
  return fields;
}

// The order matters: Keys gives the names in the order of the output, and the checks compare the
// two lists element by element. A new or moved field of the record must be entered here at its
// place.
const std::vector<std::string> kUserFields = {
    "UIN",   "Value1", "IP",    "Nickname", "Firstname", "Lastname",
    "Email", "City",   "State", "Value2",   "Country",   "HomePage",
    "Age",   "Phone",  "Byte1", "Value3",   "Value4"};

// The order is that of the JSON text, because json is ordered_json here; the plain nlohmann::json
// would sort the names.
std::vector<std::string> Keys(const json &object) {
  std::vector<std::string> keys;
  for (const auto &item : object.items())
    keys.push_back(item.key());
  return keys;
}

class Icqctl : public testing::Test {
protected:
  void SetUp() override {
    // A value left in the caller's shell would change what the library writes to standard error,
    // so each test starts without the variable.
    icqtest::UnsetEnvironment("ICQMAPI_DEBUG");
    // A fatal failure here makes GoogleTest skip the test's body, so no test runs against a
    // simulator that did not come up.
    ASSERT_TRUE(sim_.Listening());
  }

  // A console command whose printed line holds expect.
  void Console(const std::string &command, const std::string &expect) {
    // Waiting for the printed line makes sure that icqsim has carried out the command before the
    // test starts icqctl. The ASSERT leaves only this helper, so a test goes on after a failure
    // unless it wraps the call.
    sim_.Process().Send(command);
    ASSERT_TRUE(sim_.Process().WaitForLine(expect)) << command;
  }

  Sim sim_;
};

// One subcommand that reads: its arguments and what its JSON must hold.
struct Query {
  std::vector<std::string> args;
  const char *call; // as icqsim's fail command names it
  // A plain function pointer, so the lambdas in the table cannot capture anything. An ASSERT in
  // one returns from the lambda alone, and the text comparison after it still runs.
  void (*check)(const json &);
};

// Shared by three tests: the records are checked with a client, then each call is made to fail by
// name, then all are run with no client. An entry added here is covered by all three.
const Query kQueries[] = {
    {{"version"},
     "GetVersion",
     [](const json &j) {
       EXPECT_EQ(j, json({{"version", 3}}));
     }},
    {{"owner"},
     "GetFullOwnerData",
     [](const json &j) {
       EXPECT_EQ(Keys(j), kUserFields);
       EXPECT_EQ(j["UIN"], 100000);
       EXPECT_EQ(j["Nickname"], "Owner");
       EXPECT_EQ(j["City"], "Lisbon");
       EXPECT_EQ(j["Age"], 30);
     }},
    {{"user", "3456"},
     "GetFullUserData",
     [](const json &j) {
       EXPECT_EQ(Keys(j), kUserFields);
       EXPECT_EQ(j["UIN"], 3456);
       EXPECT_EQ(j["Firstname"], "Catarina");
       EXPECT_EQ(j["Email"], "Cat@example.org");
       EXPECT_EQ(j["State"], "");
     }},
    {{"online"},
     "GetOnlineListDetails",
     [](const json &j) {
       ASSERT_TRUE(j.is_array());
       // A set, so the order in which the list arrives does not matter.
       std::set<int> uins;
       for (const json &u : j)
         uins.insert(u["UIN"].get<int>());
       EXPECT_EQ(uins, (std::set<int>{1234, 3456, 4567}));
     }},
    {{"groups"},
     "GetGroupOnlineListDetails",
     [](const json &j) {
       ASSERT_TRUE(j.is_array());
       ASSERT_EQ(j.size(), 2u);
       EXPECT_EQ(Keys(j[0]), (std::vector<std::string>{"Name", "Count", "Users"}));
       EXPECT_EQ(j[0]["Name"], "Friends");
       EXPECT_EQ(j[0]["Count"], 1);
       EXPECT_EQ(j[0]["Users"][0]["Nickname"], "Ann");
       EXPECT_EQ(j[1]["Name"], "Work");
       EXPECT_EQ(j[1]["Count"], 2);
       EXPECT_EQ(j[1]["Users"].size(), 2u);
     }},
    {{"docking"},
     "GetDockingState",
     [](const json &j) {
       EXPECT_EQ(j, json({{"state", 0}}));
     }},
    {{"placement"},
     "GetOnlineListPlacement",
     [](const json &j) {
       EXPECT_EQ(j, json({{"placement", 0}}));
     }},
    {{"list-type"},
     "GetOnlineListType",
     [](const json &j) {
       EXPECT_EQ(j, json({{"type", 0}}));
     }},
    {{"window"},
     "GetWindowHandle",
     [](const json &j) {
       EXPECT_EQ(j, json({{"window", 4660}}));
     }},
    {{"firewall"},
     "GetFirewallSettings",
     [](const json &j) {
       std::vector<int> bytes(64);
       for (int i = 0; i < 64; ++i)
         bytes[static_cast<std::size_t>(i)] = i;
       EXPECT_EQ(j, json({{"Data", bytes}}));
     }},
};

// The same record in text: every field of the JSON, with the same value, in aligned lines.
void ExpectTextMatches(const std::vector<std::string> &args, const json &j,
                       const std::string &text) {
  const std::vector<Fields> blocks = TextBlocks(text);
  // Comes before the test for a single field: the firewall's JSON also has just one, Data, but its
  // text is a hex dump and not that value.
  if (args[0] == "firewall") {
    std::string hex;
    for (const json &b : j["Data"]) {
      char two[3];
      std::snprintf(two, sizeof(two), "%02x", b.get<unsigned>());
      // Each byte adds two digits and a separator, so n bytes take 3n-1 characters. After 16 bytes
      // that is 47 and after 32 it is 95, both 47 modulo 48, so a line break comes in place of the
      // blank after every 16 bytes. The 64 bytes make four lines.
      hex += std::string(hex.empty() ? "" : (hex.size() % 48 == 47 ? "\n" : " ")) + two;
    }
    EXPECT_EQ(text, hex + "\n");
  } else if (j.is_array() && args[0] == "groups") {
    std::vector<Fields> expected;
    for (const json &g : j) {
      // One block for the group with its Name and Count, then one for each of its users, in the
      // order of the JSON.
      expected.push_back(AsText(g));
      for (const json &u : g["Users"])
        expected.push_back(AsText(u));
    }
    EXPECT_EQ(blocks, expected);
  } else if (j.is_array()) {
    std::vector<Fields> expected;
    for (const json &u : j)
      expected.push_back(AsText(u));
    EXPECT_EQ(blocks, expected);
  } else if (j.size() == 1) {
    // A record with a single field prints its bare value without the name: {"version": 3} is "3"
    // and a line end. The dump would put quotes around a string, so this branch suits numbers
    // only.
    EXPECT_EQ(text, j.begin().value().dump() + "\n");
  } else {
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], AsText(j));
    // Aligned: every value starts in the same column.
    std::istringstream in(text);
    // The longest name, Firstname, has 9 letters; two blanks after it put every value at index 11.
    // A line of 11 characters or fewer has no value to look at, as with an empty State.
    for (std::string line; std::getline(in, line);)
      if (line.size() > 11) {
        EXPECT_EQ(line[10], ' ') << line;
        EXPECT_NE(line[11], ' ') << line;
      }
  }
}

} // namespace

TEST_F(Icqctl, EveryQueryPrintsItsRecordAsJsonAndAsTheSameAlignedText) {
  // The JSON is checked against the known values first and then serves as the expectation for the
  // text, so the text needs no table of its own.
  for (const Query &q : kQueries) {
    SCOPED_TRACE(q.args[0]);
    std::vector<std::string> jsonArgs = {"--json"};
    jsonArgs.insert(jsonArgs.end(), q.args.begin(), q.args.end());
    const RunResult asJson = RunIcqctl(jsonArgs);
    ASSERT_EQ(asJson.ExitCode, 0) << asJson.Err;
    const json j = Json(asJson);
    q.check(j);
    const RunResult asText = RunIcqctl(q.args);
    ASSERT_EQ(asText.ExitCode, 0) << asText.Err;
    ExpectTextMatches(q.args, j, asText.Out);
  }
}

TEST_F(Icqctl, JsonMayFollowTheSubcommand) {
  const RunResult r = RunIcqctl({"user", "1234", "--json"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(Json(r)["Nickname"], "Ann");
}

TEST_F(Icqctl, AnEmptyListIsAnEmptyArrayAndNoText) {
  // These three are the users online at the start, as the check for "online" has them. Taking all
  // of them offline empties the list.
  for (const char *uin : {"1234", "3456", "4567"})
    Console(std::string("offline ") + uin, uin + std::string(" offline"));
  EXPECT_EQ(Json(RunIcqctl({"--json", "online"})), json::array());
  const RunResult text = RunIcqctl({"online"});
  EXPECT_EQ(text.ExitCode, 0);
  EXPECT_EQ(text.Out, "");
}

TEST_F(Icqctl, RecordTextsComeOutOfCodePage1252AsUtf8) {
  // é and the euro sign, typed at icqsim's console in UTF-8 and kept in its records in 1252
  // (0xE9 0x80).
  Console("me nickname Jos\xC3\xA9\xE2\x82\xAC", "owner nickname");
  const json j = Json(RunIcqctl({"--json", "owner"}));
  EXPECT_EQ(j["Nickname"], "Jos\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(TextBlocks(RunIcqctl({"owner"}).Out).at(0)["Nickname"], "Jos\xC3\xA9\xE2\x82\xAC");
  // A text that fills its field has no terminating zero, and none is read past it.
  Console("user 1234 nickname ABCDEFGHIJKLMNOPQRST", "1234 nickname");
  // All 20 letters must come back, no fewer and no byte more.
  EXPECT_EQ(Json(RunIcqctl({"--json", "user", "1234"}))["Nickname"], "ABCDEFGHIJKLMNOPQRST");
}

// One subcommand that sends or sets, and the line icqsim prints for it.
struct Action {
  std::vector<std::string> args;
  const char *call;
  // What icqsim prints on receiving the call, with the arguments as they arrived. File names, for
  // instance, arrive joined by a comma.
  const char *printed;
};

const Action kActions[] = {
    {{"send-message", "1234", "hello there"}, "SendMessage", "message to 1234: \"hello there\""},
    {{"send-message", "1234", "http://example.org/"},
     "SendMessage",
     "message to 1234: \"http://example.org/\""},
    {{"send-file", "2345", "a.txt", "b c.png"}, "SendFile", "file to 2345: \"a.txt,b c.png\""},
    {{"send-external", "3456", "first", "second", "1"},
     "SendExternal",
     "external to 3456: \"first\" \"second\" flag=1"},
    {{"set-state", "2"}, "SetOwnerState", "owner state: 2"},
    {{"set-phone-state", "5"}, "SetOwnerPhoneState", "owner phone state: 5"},
};

TEST_F(Icqctl, SendAndSetCallsReachTheClientAndExitZero) {
  for (const Action &a : kActions) {
    SCOPED_TRACE(a.args[0]);
    const RunResult r = RunIcqctl(a.args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    // The exit status alone would not show that the arguments arrived whole; the line from icqsim
    // does.
    EXPECT_TRUE(sim_.Process().WaitForLine(a.printed));
  }
}

#ifndef _WIN32
TEST_F(Icqctl, ArgumentsGoToTheClientInCodePage1252) {
  ASSERT_EQ(RunIcqctl({"send-message", "1234", "caf\xC3\xA9 \xE2\x82\xAC"}).ExitCode, 0);
  // icqsim shows the 1252 text it received in UTF-8 again.
  EXPECT_TRUE(sim_.Process().WaitForLine("message to 1234: \"caf\xC3\xA9 \xE2\x82\xAC\""));
  // A character that 1252 lacks is a usage error, and nothing is sent.
  const RunResult r = RunIcqctl({"send-message", "1234", "\xE6\x97\xA5"});
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_NE(r.Err.find("1252"), std::string::npos) << r.Err;
}
#endif

TEST_F(Icqctl, ACallThatReturnsFalseExitsOneAndSaysWhichCall) {
  std::vector<std::pair<std::vector<std::string>, const char *>> calls;
  for (const Query &q : kQueries)
    calls.emplace_back(q.args, q.call);
  for (const Action &a : kActions)
    calls.emplace_back(a.args, a.call);
  // The timeout is for the second run, with the call working again: without it the stream would go
  // on and RunIcqctl would not return.
  calls.emplace_back(std::vector<std::string>{"events", "--timeout", "0.3"}, "RegisterNotify");
  for (const auto &[args, call] : calls) {
    SCOPED_TRACE(args[0]);
    Console(std::string("fail ") + call + " on", std::string(call) + " fails");
    const RunResult r = RunIcqctl(args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find(std::string("icqctl: ") + call + " failed"), std::string::npos) << r.Err;
    // The switch must go off before the next entry, and the run after it shows that nothing but
    // the switch caused the failure. The actions really are carried out in that run.
    Console(std::string("fail ") + call + " off", std::string(call) + " works");
    EXPECT_EQ(RunIcqctl(args).ExitCode, 0);
  }
}

TEST_F(Icqctl, AUserWhomTheClientDoesNotKnowIsFalse) {
  EXPECT_EQ(RunIcqctl({"user", "999"}).ExitCode, 1);
}

TEST(IcqctlWithoutClient, EveryCallExitsOne) {
  testsupport::TempFolder dir;
  // An address in a fresh folder where no simulator was started, so there is nothing to connect
  // to.
  icqtest::SetEnvironment("ICQMAPI_SOCKET", icqtest::SimAddress(dir));
  for (const Query &q : kQueries)
    EXPECT_EQ(RunIcqctl(q.args).ExitCode, 1) << q.args[0];
  for (const Action &a : kActions)
    EXPECT_EQ(RunIcqctl(a.args).ExitCode, 1) << a.args[0];
  // Needs no timeout: when the first subscription fails, events ends at once. It waits for a
  // client to return only after it has had one.
  EXPECT_EQ(RunIcqctl({"events"}).ExitCode, 1);
}

TEST(IcqctlWithoutClient, TheLibrarysReasonComesFirstUnlessTheUserTurnedItOff) {
  testsupport::TempFolder dir;
  const std::string nowhere = icqtest::SimAddress(dir);
  icqtest::SetEnvironment("ICQMAPI_SOCKET", nowhere);
  icqtest::UnsetEnvironment("ICQMAPI_DEBUG");
  const RunResult asked = RunIcqctl({"version"});
  EXPECT_EQ(asked.ExitCode, 1);
  const std::size_t reason = asked.Err.find("ICQMAPI: GetVersion: ");
  const std::size_t ours = asked.Err.find("icqctl: GetVersion failed");
  EXPECT_NE(reason, std::string::npos) << asked.Err;
  // Both lines go to standard error, and the library's must stand before icqctl's own.
  EXPECT_LT(reason, ours) << asked.Err;
  EXPECT_NE(asked.Err.find(nowhere), std::string::npos) << asked.Err;

  icqtest::SetEnvironment("ICQMAPI_DEBUG", "0");
  const RunResult off = RunIcqctl({"version"});
  icqtest::UnsetEnvironment("ICQMAPI_DEBUG");
  EXPECT_EQ(off.ExitCode, 1);
  // Compared whole, so that a single further line from the library would fail it.
  EXPECT_EQ(off.Err, "icqctl: GetVersion failed\n");
}

// No simulator is started here. Status 2 keeps a mistake in the arguments apart from status 1, a
// call that failed, and so shows that the arguments are rejected before a call is tried.
TEST(IcqctlUsage, MistakesExitTwoAndHelpAndVersionZero) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 2},
      {{"nosuch"}, 2},
      {{"user"}, 2},
      {{"user", "ann"}, 2},
      {{"user", "1", "2"}, 2},
      {{"send-message", "1"}, 2},
      {{"send-external", "1", "a", "b"}, 2},
      {{"set-state", "x"}, 2},
      {{"events", "--count", "0"}, 2},
      {{"events", "--timeout", "-1"}, 2},
      {{"--bogus", "version"}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  for (const Case &c : cases) {
    // The message is built from all the arguments because the first case has none, and args[0]
    // would read past its end.
    std::string joined;
    for (const std::string &a : c.args)
      joined += a + " ";
    const RunResult r = RunIcqctl(c.args);
    EXPECT_EQ(r.ExitCode, c.status) << joined << r.Err;
    if (c.status == 2) {
      EXPECT_NE(r.Err, "") << joined;
    }
  }
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // output begins with "icqctl ".
  EXPECT_EQ(RunIcqctl({"--version"}).Out.rfind("icqctl ", 0), 0u);
  // Each subcommand explains itself.
  for (const char *sub : {"version", "owner", "user", "online", "groups", "docking", "placement",
                          "list-type", "window", "firewall", "send-message", "send-file",
                          "send-external", "set-state", "set-phone-state", "events", "server"}) {
    // Help wins over missing arguments: "user" alone exits 2, but "user --help" exits 0.
    const RunResult r = RunIcqctl({sub, "--help"});
    EXPECT_EQ(r.ExitCode, 0) << sub;
    EXPECT_NE(r.Out.find(std::string("icqctl ") + sub), std::string::npos) << r.Out;
  }
}

TEST_F(Icqctl, TheSocketOptionWinsOverTheEnvironment) {
  testsupport::TempFolder elsewhere;
  const std::string real = sim_.SocketPath();
  icqtest::SetEnvironment("ICQMAPI_SOCKET", icqtest::SimAddress(elsewhere));
  // Shows first that the environment's address is a dead end, so that the success below can come
  // only from the option.
  EXPECT_EQ(RunIcqctl({"version"}).ExitCode, 1);
  const RunResult r = RunIcqctl({"--socket", real, "version"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "3\n");
}

TEST_F(Icqctl, ServerReportsTheGreetingOrWhyNothingServes) {
  const json j = Json(RunIcqctl({"--json", "server"}));
  EXPECT_EQ(j["socket"], sim_.SocketPath());
  EXPECT_EQ(j["protocol"], icqproto::kVersion);
  EXPECT_EQ(j["accepted"], true);
  const RunResult text = RunIcqctl({"server"});
  EXPECT_EQ(text.ExitCode, 0);
  const Fields fields = TextBlocks(text.Out).at(0);
  EXPECT_EQ(fields.at("protocol"), std::to_string(icqproto::kVersion));
  // The text says "yes" where the JSON has true, so ExpectTextMatches, which would expect "true",
  // does not fit this record.
  EXPECT_EQ(fields.at("accepted"), "yes");

  testsupport::TempFolder empty;
  const std::string nowhere = icqtest::SimAddress(empty);
  const RunResult none = RunIcqctl({"--socket", nowhere, "server"});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_EQ(none.Out, "");
  EXPECT_NE(none.Err.find("icqctl: nothing serves " + nowhere + ": "), std::string::npos)
      << none.Err;
}

#ifndef _WIN32
TEST_F(Icqctl, ServerSaysWhyAFolderOpenToOthersIsRefused) {
  testsupport::TempFolder open;
  // Mode 0755 lets other users list and enter the folder. Nothing serves there either, so the
  // message must name the folder and its mode, not just a failed connection.
  ASSERT_EQ(::chmod(open.Path().c_str(), 0755), 0);
  const RunResult r = RunIcqctl({"--socket", open.File("api.sock"), "server"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find(open.Path()), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("755"), std::string::npos) << r.Err;
}
#endif

namespace {

// icqctl events as a child, once icqsim has its subscription.
class Events : public Icqctl {
protected:
  void Listen(const std::vector<std::string> &options) {
    std::vector<std::string> args = {"events"};
    args.insert(args.end(), options.begin(), options.end());
    // Replaces the child of an earlier Listen, which lets one test listen several times.
    events_ = std::make_unique<testsupport::ChildProcess>(ICQCTL_PATH, args,
                                                          testsupport::ChildProcess::Stderr::Apart);
    // Without this wait a command could push its event before icqctl has subscribed, and the event
    // would be lost. The line lists eight numbers, with 7 missing.
    ASSERT_TRUE(sim_.Process().WaitForLine("notifications on: 0,1,2,3,4,5,6,8"));
  }

  json NextEvent() {
    std::optional<std::string> line = events_->ReadLine(std::chrono::seconds(10));
    if (!line) {
      // ADD_FAILURE because an ASSERT cannot be used in a function that returns a value. The null
      // returned then fails the caller's comparison as well.
      ADD_FAILURE() << "no event line";
      return json();
    }
    // On Windows a line may end in a carriage return and a line feed; the former is removed here.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return json::parse(*line);
  }

  std::unique_ptr<testsupport::ChildProcess> events_;
};

} // namespace

TEST_F(Events, EveryKindIsOneJsonLineWithItsFixedKey) {
  // The count equals the number of pushes below, so the child ends by itself after the last one.
  // Change the two together.
  ASSERT_NO_FATAL_FAILURE(Listen({"--count", "8"}));
  struct Push {
    const char *command;
    json expected; // without the time
  };
  const Push pushes[] = {
      {"offline 3456", {{"event", "OnlineListChange"}, {"type", 0}}},
      {"user 1234 city Braga", {{"event", "OnlineFullUserDataChange"}, {"uin", 1234}}},
      {"dock 2", {{"event", "AppBarStateChange"}, {"state", 2}}},
      {"place 1", {{"event", "OnlinePlacementChange"}}},
      {"owner 777", {{"event", "OwnerChange"}, {"uin", 777}}},
      {"me city Faro", {{"event", "OwnerFullUserDataChange"}}},
      {"hwnd 0x8001", {{"event", "OnlineListHandleChange"}, {"handle", 0x8001}}},
      {"file r\xC3\xA9sum\xC3\xA9 1.txt",
       {{"event", "FileReceived"}, {"file", "r\xC3\xA9sum\xC3\xA9 1.txt"}}},
  };
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  std::string lastTime;
  for (const Push &p : pushes) {
    SCOPED_TRACE(p.command);
    sim_.Process().Send(p.command);
    json j = NextEvent();
    ASSERT_TRUE(j.is_object());
    ASSERT_TRUE(j.contains("time"));
    const std::string time = j["time"];
    EXPECT_TRUE(std::regex_match(time, iso)) << time;
    // The fixed width, with the largest unit first, makes comparing the strings the same as
    // comparing the times. Equal ones are allowed, as two events may fall in the same millisecond.
    EXPECT_GE(time, lastTime);
    lastTime = time;
    j.erase("time");
    // With ordered_json the order of the keys counts too, so "event" must come before the key of
    // its kind.
    EXPECT_EQ(j, p.expected);
  }
  EXPECT_EQ(events_->ExitCode(), 0);
  EXPECT_TRUE(sim_.Process().WaitForLine("notifications off"));
}

TEST_F(Events, ATimeoutEndsTheStreamWithStatusZero) {
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = RunIcqctl({"events", "--timeout", "0.5"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  // The clock starts before the child does, so its start-up can only lengthen the measured time;
  // there is no upper limit to trip on a slow machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

#ifndef _WIN32
TEST_F(Events, SigintAndSigtermEndTheStreamWithStatusZero) {
  for (int signal : {SIGINT, SIGTERM}) {
    // No count and no timeout, so only the signal can end the stream.
    ASSERT_NO_FATAL_FAILURE(Listen({}));
    Console("dock 4", "docking 4");
    // An event read first proves that the child is streaming when the signal comes.
    EXPECT_EQ(NextEvent()["state"], 4);
    events_->Signal(signal);
    // A process that the signal itself killed would not exit with 0, so the child must have
    // handled it.
    EXPECT_EQ(events_->ExitCode(), 0) << signal;
    EXPECT_TRUE(sim_.Process().WaitForLine("notifications off"));
  }
}
#else
TEST_F(Events, SigintAndSigtermEndTheStreamWithStatusZero) {
  GTEST_SKIP() << "a console control event cannot be sent to one child alone here";
}
#endif

TEST_F(Events, TheStreamFollowsAClientThatGoesAwayAndReturns) {
  // The count runs on across the restart: the event before it is the first and the one after it
  // the second, which ends the child.
  ASSERT_NO_FATAL_FAILURE(Listen({"--count", "2"}));
  Console("dock 1", "docking 1");
  EXPECT_EQ(NextEvent()["state"], 1);
  icqtest::Kill(sim_.Process());
  // A killed simulator cannot tidy up after itself, so what it left at its address is removed
  // before the next start.
  icqtest::RemoveLeftover(sim_.SocketPath());
  EXPECT_FALSE(events_->Exited());
  sim_.Start();
  ASSERT_TRUE(sim_.Listening());
  // The same icqctl must subscribe again by itself. "dock 7" has to wait for that, or its event
  // would reach nobody.
  ASSERT_TRUE(sim_.Process().WaitForLine("notifications on: 0,1,2,3,4,5,6,8"));
  Console("dock 7", "docking 7");
  EXPECT_EQ(NextEvent()["state"], 7);
  EXPECT_EQ(events_->ExitCode(), 0);
}
