// icqsim's scenario loader and console, driven directly.
#include "Scenario.h"
#include "DemoScenario.h"
#include "UserFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using icqsim::ParseScenario;
using icqsim::ScenarioError;

namespace {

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
  EXPECT_EQ((std::vector<std::string>{"B", "A"}), s.groups);
  ASSERT_EQ(2u, s.contacts.size());
  const TBSICQAPI_User &u = s.contacts[0].user;
  EXPECT_EQ(0, std::memcmp(u.Nickname, "12345678901234567890", 20));
  EXPECT_EQ(16909060, u.IP);
  EXPECT_EQ(255, u.Byte1);
  EXPECT_EQ(4, u.Value4);
  EXPECT_TRUE(s.contacts[0].online);
  EXPECT_FALSE(s.contacts[1].online);
}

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
        BadScenario{R"({"version": 1E400})", "s.json: number overflow parsing '1E400'"},
        BadScenario{R"({"owner": {"uin": 5}, "contacts": [{"uin": 1}, {"uin": 5}]})",
                    "s.json: /contacts/1/uin: the UIN 5 is the owner's"},
        BadScenario{R"({"contacts": [{"uin": 0}]})",
                    "s.json: /contacts/0/uin: the UIN 0 is the owner's (with no /owner, the "
                    "owner's UIN is 0)"},
        BadScenario{R"({"version": 1, "docking": 0, "version": 2})",
                    "s.json: /version: the key version appears twice in one object"},
        BadScenario{R"({"contacts": [{"uin": 1}, {"uin": 2, "city": "A", "city": "B"}]})",
                    "s.json: /contacts/1/city: the key city appears twice in one object"},
        BadScenario{R"({"groups": [["x"], []], "owner": {"uin": 1, "age": 1, "age": 1}})",
                    "s.json: /owner/age: the key age appears twice in one object"},
        BadScenario{R"({"contacts": [], "fail": [[{"a": 1}, {"b": {"c": 1, "c": 2}}]]})",
                    "s.json: /fail/0/1/b/c: the key c appears twice in one object"}));

// A scenario is UTF-8; its texts and group names reach the records in the API's code page,
// and a contact's group is found by the name it was given.
TEST(Scenario, TextsAreTakenIntoTheCodePage) {
  // The groups come from the contacts here, and from a list of their own below.
  icqsim::State s = ParseScenario(R"({
    "owner": {"uin": 9, "nickname": "Jos\u00e9 \u20ac", "city": "\u4e2d"},
    "contacts": [{"uin": 1, "group": "Fam\u00edlia"}, {"uin": 2, "group": "Caf\u00e9"}]})",
                                  "s.json");
  EXPECT_EQ(0, std::memcmp(s.owner.Nickname, "Jos\xe9 \x80", 7));
  EXPECT_EQ(0, s.owner.Nickname[6]);
  EXPECT_EQ('?', s.owner.City[0]);
  EXPECT_EQ((std::vector<std::string>{"Fam\xedlia", "Caf\xe9"}), s.groups);
  ASSERT_EQ(2u, s.contacts.size());
  EXPECT_EQ("Fam\xedlia", s.contacts[0].group);
  s = ParseScenario(R"({"groups": ["Caf\u00e9"], "contacts": [{"uin": 1, "group": "Caf\u00e9"}]})",
                    "s.json");
  EXPECT_EQ((std::vector<std::string>{"Caf\xe9"}), s.groups);
}

TEST(Scenario, SameKeyInDifferentObjectsIsFine) {
  icqsim::State s = ParseScenario(
      R"({"owner": {"uin": 9, "city": "A"}, "contacts": [{"uin": 1, "city": "A"}, {"uin": 2}]})",
      "s.json");
  EXPECT_EQ(2u, s.contacts.size());
}

TEST(Scenario, ManyContactsAreAllFoundByUin) {
  std::string text = R"({"owner": {"uin": -1}, "contacts": [)";
  constexpr int kContacts = 5000;
  for (int i = 0; i < kContacts; ++i)
    text += (i ? "," : "") + std::string(R"({"uin": )") + std::to_string(i * 7) +
            R"(, "group": "G)" + std::to_string(i % 500) + R"("})";
  icqsim::State s = ParseScenario(text + "]}", "s.json");
  ASSERT_EQ(static_cast<std::size_t>(kContacts), s.contacts.size());
  EXPECT_EQ(500u, s.groups.size());
  for (int i = 0; i < kContacts; ++i) {
    const icqsim::Contact *c = s.Find(i * 7);
    ASSERT_NE(nullptr, c) << i * 7;
    EXPECT_EQ(&s.contacts[static_cast<std::size_t>(i)], c);
  }
  EXPECT_EQ(nullptr, s.Find(1));
  EXPECT_EQ(&s.owner, s.FindUser(-1));
}

// The index by UIN follows every change, and no two users share a UIN.
TEST(State, UinsStayUniqueAndFound) {
  icqsim::State s = icqsim::DemoState();
  EXPECT_EQ("a contact has the UIN 2345",
            s.AddContact({icqsim::DemoState().contacts[1].user, "Work", false}));
  icqsim::Contact extra;
  extra.user.UIN = s.owner.UIN;
  EXPECT_EQ("the owner has the UIN 100000", s.AddContact(extra));
  extra.user.UIN = 42;
  EXPECT_EQ("", s.AddContact(extra));
  ASSERT_NE(nullptr, s.Find(42));

  icqsim::Contact &ann = *s.Find(1234);
  EXPECT_EQ("another contact has the UIN 2345", s.SetContactUin(ann, 2345));
  EXPECT_EQ("the owner has the UIN 100000", s.SetContactUin(ann, 100000));
  EXPECT_EQ("", s.SetContactUin(ann, 1234));
  EXPECT_EQ("", s.SetContactUin(ann, 7777));
  EXPECT_EQ(nullptr, s.Find(1234));
  EXPECT_EQ(&ann, s.Find(7777));
  EXPECT_EQ("a contact has the UIN 7777", s.SetOwnerUin(7777));
  EXPECT_EQ("", s.SetOwnerUin(1234));
  EXPECT_EQ(&s.owner, s.FindUser(1234));

  s.PromoteToOwner(*s.Find(3456));
  EXPECT_EQ(3456, s.owner.UIN);
  EXPECT_EQ(nullptr, s.Find(3456));
  EXPECT_EQ(&s.owner, s.FindUser(3456));
  // The contacts after it moved up, and are still found.
  for (const icqsim::Contact &c : s.contacts)
    EXPECT_EQ(&c, s.Find(c.user.UIN));

  // A list replaced as a whole is indexed anew.
  s.contacts = {icqsim::DemoState().contacts[4]};
  EXPECT_EQ(&s.contacts[0], s.Find(5678));
  EXPECT_EQ(nullptr, s.Find(7777));
}

TEST(Scenario, UnreadableFileIsNamed) {
  try {
    icqsim::LoadScenario("/nonexistent/s.json");
    FAIL() << "no error";
  } catch (const ScenarioError &e) {
    EXPECT_STREQ("/nonexistent/s.json: cannot be read", e.what());
  }
}

TEST(UserFields, FullWidthTextKeepsNoTerminatorAndShortTextIsPadded) {
  TBSICQAPI_User u;
  std::memset(&u, 'x', sizeof(u));
  const icqsim::UserField &nick = *icqsim::FindUserField("nickname");
  EXPECT_EQ("", icqsim::SetUserField(u, nick, std::string("ab")));
  EXPECT_EQ(0, std::memcmp(u.Nickname, "ab\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
  EXPECT_EQ('x', u.Firstname[0]);
  EXPECT_EQ("", icqsim::SetUserField(u, nick, std::string(20, 'n')));
  EXPECT_EQ(std::string(20, 'n'), icqsim::UserFieldText(u, nick));
  EXPECT_NE("", icqsim::SetUserField(u, *icqsim::FindUserField("age"), std::string("old")));
}

namespace {

// Every part of the state that a scenario sets, compared field by field.
void ExpectSameState(const icqsim::State &a, const icqsim::State &b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(0, std::memcmp(&a.owner, &b.owner, sizeof(a.owner)));
  EXPECT_EQ(a.groups, b.groups);
  ASSERT_EQ(a.contacts.size(), b.contacts.size());
  for (std::size_t i = 0; i < a.contacts.size(); ++i) {
    EXPECT_EQ(0, std::memcmp(&a.contacts[i].user, &b.contacts[i].user, sizeof(TBSICQAPI_User)))
        << "contact " << i;
    EXPECT_EQ(a.contacts[i].group, b.contacts[i].group) << "contact " << i;
    EXPECT_EQ(a.contacts[i].online, b.contacts[i].online) << "contact " << i;
  }
  EXPECT_EQ(a.docking, b.docking);
  EXPECT_EQ(a.placement, b.placement);
  EXPECT_EQ(a.listType, b.listType);
  EXPECT_EQ(a.window, b.window);
  EXPECT_EQ(a.firewall, b.firewall);
  EXPECT_EQ(a.failing, b.failing);
}

} // namespace

TEST(Scenario, DemoFileAndBuiltInDemoAgree) {
  const icqsim::State file = icqsim::LoadScenario(ICQSIM_DEMO_JSON);
  const icqsim::State builtIn =
      ParseScenario(std::string(icqsim::DemoScenarioText()), "the built-in demo");
  ExpectSameState(file, builtIn);
  // The demo as it was written in code, before it became a file.
  ExpectSameState(icqsim::DemoState(), builtIn);
  // The examples in the documentation use these.
  ASSERT_NE(nullptr, builtIn.Find(1234));
  EXPECT_EQ(100000, builtIn.owner.UIN);
}
