// icqsim's scenario loader and console, driven directly.
#include "Scenario.h"
#include "UserFields.h"

#include <gtest/gtest.h>

#include <cstring>

using icqsim::ParseScenario;
using icqsim::ScenarioError;

namespace {

// Gives the loader's complaint as a value, so that one comparison covers each bad case. A text
// that is accepted yields "(no error)", which matches no expected message, and an exception of
// another type passes through and fails the test. The text is parsed from memory; "s.json" is only
// the label that the messages start with.
std::string ErrorOf(const std::string &text) {
  try {
    ParseScenario(text, "s.json");
  } catch (const ScenarioError &e) {
    return e.what();
  }
  return "(no error)";
}

} // namespace

TEST(Scenario, ReadsEveryFieldGroupsAndSwitches) {
  // The window value lies above 2147483647, so it comes through only if it is read as unsigned.
  // The nickname has exactly 20 characters, the full width of its field.
  icqsim::State s = ParseScenario(R"({
    "version": 7, "docking": 2, "placement": 1, "listType": 5, "window": 3735928559,
    "firewall": [1, 2, 255], "fail": ["SendFile"],
    "groups": ["B", "A"],
    "owner": {"uin": 9, "nickname": "Me"},
    "contacts": [
      {"uin": 1, "value1": -1, "ip": 16909060, "nickname": "12345678901234567890",
       "firstname": "F", "lastname": "L", "email": "e@x", "city": "C", "state": "S",
       "value2": 2, "country": "P", "homepage": "h", "age": 40, "phone": "123",
       "byte1": 255, "value3": 3, "value4": 4, "group": "A", "online": true},
      {"uin": 2, "group": "B"}
    ]})",
                                  "s.json");
  EXPECT_EQ(7, s.version);
  EXPECT_EQ(3735928559u, s.window);
  EXPECT_EQ(255, s.firewall[2]);
  EXPECT_TRUE(s.failing.count("SendFile"));
  // The groups keep the order of the file, B before A, and are not sorted.
  EXPECT_EQ((std::vector<std::string>{"B", "A"}), s.groups);
  ASSERT_EQ(2u, s.contacts.size());
  const TBSICQAPI_User &u = s.contacts[0].user;
  // Compared by length, because a nickname that fills its 20 bytes has no terminator for a string
  // comparison to stop at.
  EXPECT_EQ(0, std::memcmp(u.Nickname, "12345678901234567890", 20));
  EXPECT_EQ(16909060, u.IP);
  EXPECT_EQ(255, u.Byte1);
  EXPECT_EQ(4, u.Value4);
  EXPECT_TRUE(s.contacts[0].online);
  // The second contact has no "online" key, and a contact is offline unless the scenario says
  // otherwise.
  EXPECT_FALSE(s.contacts[1].online);
}

// The message is compared whole: the file label, then the place, then the problem. The place is a
// path such as /contacts/1/uin for a wrong value, but a line and column for broken syntax.
struct BadScenario {
  const char *text;
  const char *message;
};

void PrintTo(const BadScenario &b, std::ostream *os) {
  *os << b.text;
}

class InvalidScenario : public testing::TestWithParam<BadScenario> {};

TEST_P(InvalidScenario, NamesFilePlaceAndProblem) {
  EXPECT_EQ(GetParam().message, ErrorOf(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, InvalidScenario,
    testing::Values(
        BadScenario{"{\n  \"version\": 1,\n  }", "s.json: line 3, column 3: syntax error while "
                                                 "parsing object key - unexpected '}'; expected "
                                                 "string literal"},
        BadScenario{"[1]", "s.json: /: the scenario must be a JSON object"},
        BadScenario{R"({"verison": 1})",
                    "s.json: /verison: unknown key (the keys are version, owner, groups, "
                    "contacts, docking, placement, listType, window, firewall, fail)"},
        BadScenario{R"({"contacts": [{"uin": 1, "nickname": "123456789012345678901"}]})",
                    "s.json: /contacts/0/nickname: a text of 21 characters does not fit in 20"},
        BadScenario{R"({"contacts": [{"uin": 1}, {"uin": "two"}]})",
                    "s.json: /contacts/1/uin: an integer is expected"},
        BadScenario{R"({"contacts": [{"nickname": "x"}]})",
                    "s.json: /contacts/0: the user has no \"uin\""},
        BadScenario{R"({"contacts": [{"uin": 1}, {"uin": 1}]})",
                    "s.json: /contacts/1/uin: the UIN 1 is listed twice"},
        BadScenario{R"({"contacts": [{"uin": 1, "byte1": 256}]})",
                    "s.json: /contacts/0/byte1: a byte from 0 to 255 is expected"},
        BadScenario{R"({"owner": {"uin": 4294967296}})",
                    "s.json: /owner/uin: must be from -2147483648 to 2147483647"},
        BadScenario{R"({"groups": ["A"], "contacts": [{"uin": 1, "group": "B"}]})",
                    "s.json: /contacts/0/group: the group B is not in /groups"},
        BadScenario{R"({"groups": ["Wo\u0000rk"]})",
                    "s.json: /groups/0: a group name may not hold a zero byte"},
        BadScenario{R"({"contacts": [{"uin": 1, "group": "A\u0000"}]})",
                    "s.json: /contacts/0/group: a group name may not hold a zero byte"},
        BadScenario{R"({"fail": ["Nope"]})", "s.json: /fail/0: no call is named Nope"},
        BadScenario{R"({"firewall": [1, 300]})", "s.json: /firewall/1: must be from 0 to 255"},
        BadScenario{R"({"version": 1E400})", "s.json: number overflow parsing '1E400'"}));

TEST(Scenario, UnreadableFileIsNamed) {
  try {
    icqsim::LoadScenario("/nonexistent/s.json");
    // Reached only when nothing was thrown; without it, a loader that accepted the missing file
    // would pass.
    FAIL() << "no error";
  } catch (const ScenarioError &e) {
    EXPECT_STREQ("/nonexistent/s.json: cannot be read", e.what());
  }
}

TEST(UserFields, FullWidthTextKeepsNoTerminatorAndShortTextIsPadded) {
  TBSICQAPI_User u;
  // Filled with 'x' so that bytes left unwritten, or written outside the field, show up below.
  std::memset(&u, 'x', sizeof(u));
  const icqsim::UserField &nick = *icqsim::FindUserField("nickname");
  // SetUserField returns the problem as text, so an empty string means that the value was stored.
  EXPECT_EQ("", icqsim::SetUserField(u, nick, std::string("ab")));
  EXPECT_EQ(0, std::memcmp(u.Nickname, "ab\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
  EXPECT_EQ('x', u.Firstname[0]);
  EXPECT_EQ("", icqsim::SetUserField(u, nick, std::string(20, 'n')));
  // With no zero byte in the field, the reader must stop at the field's width to return exactly 20
  // characters.
  EXPECT_EQ(std::string(20, 'n'), icqsim::UserFieldText(u, nick));
  EXPECT_NE("", icqsim::SetUserField(u, *icqsim::FindUserField("age"), std::string("old")));
}
