// The real component, linked against the real ICQMAPI, against a real icqsim with a
// scenario written here: queries return the scenario's data, sends reach icqsim exactly, and
// console commands raise the matching events.
#include <EventRecorder.h>
#include <IcqSimFixture.h>
#include <Talvane.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

const char *const Scenario = R"({
  "version": 7, "docking": 2, "placement": 1, "listType": 5, "window": 48879,
  "firewall": [9, 8, 7, 6],
  "groups": ["Work", "Friends"],
  "owner": {"uin": 500, "value1": 11, "ip": 16909060, "nickname": "Owner", "firstname": "Olga",
            "lastname": "Nunes", "email": "o@x.org", "city": "Lisbon", "state": "LX",
            "value2": 22, "country": "Portugal", "homepage": "http://o.example", "age": 33,
            "phone": "555-0100", "byte1": 200, "value3": 33, "value4": -44},
  "contacts": [
    {"uin": 1001, "value1": 1, "ip": 2130706433, "nickname": "NickOfTwentyCharsXX",
     "firstname": "Ana", "lastname": "Silva", "email": "ana@x.org", "city": "Porto",
     "state": "PT", "value2": 2, "country": "Portugal", "homepage": "http://ana.example",
     "age": 28, "phone": "555-0101", "byte1": 7, "value3": 3, "value4": 4,
     "group": "Friends", "online": true},
    {"uin": 1002, "nickname": "Bo", "group": "Work", "online": true},
    {"uin": 1003, "nickname": "Cat", "group": "Friends", "online": false},
    {"uin": 1004, "nickname": "Dan", "group": "Friends", "online": true}
  ]})";

using talvane::testing::TEventRecorder;
using talvane::testing::TIcqSim;

// icqsim on a scenario's text, its standard error apart from its output.
TIcqSim::Options WithScenario(std::string text) {
  TIcqSim::Options options;
  options.scenarioText = std::move(text);
  options.errorsApart = true;
  return options;
}

class Component : public testing::Test {
protected:
  void SetUp() override {
    talvane_ = std::make_unique<TTalvane>(nullptr);
    log_.Bind(*talvane_);
  }
  void TearDown() override { talvane_.reset(); }

  // Started before each test, or the fixture's construction fails with what icqsim printed.
  TIcqSim sim_{WithScenario(Scenario)};
  TEventRecorder log_;
  std::unique_ptr<TTalvane> talvane_;
};

template <typename T> std::vector<T *> Items(TList &list) {
  std::vector<T *> items;
  for (TObject *o : list)
    items.push_back(static_cast<T *>(o));
  return items;
}

void FreeAll(TList &list) {
  for (TObject *o : list)
    delete o;
}

} // namespace

TEST_F(Component, FullOwnerDataCarriesEveryField) {
  TUserData u;
  ASSERT_TRUE(talvane_->GetFullOwnerData(u));
  EXPECT_EQ(500, u.UIN);
  EXPECT_EQ(11, u.Value1);
  EXPECT_EQ(16909060, u.IP);
  EXPECT_EQ("Owner", u.Nickname);
  EXPECT_EQ("Olga", u.Firstname);
  EXPECT_EQ("Nunes", u.Lastname);
  EXPECT_EQ("o@x.org", u.Email);
  EXPECT_EQ("Lisbon", u.City);
  EXPECT_EQ("LX", u.State);
  EXPECT_EQ(22, u.Value2);
  EXPECT_EQ("Portugal", u.Country);
  EXPECT_EQ("http://o.example", u.HomePage);
  EXPECT_EQ(33, u.Age);
  EXPECT_EQ("555-0100", u.Phone);
  EXPECT_EQ(200, u.Byte1);
  EXPECT_EQ(33, u.Value3);
  EXPECT_EQ(-44, u.Value4);
}

TEST_F(Component, FullUserDataOfAContactOnlineOrNot) {
  TUserData u;
  ASSERT_TRUE(talvane_->GetFullUserData(1001, u));
  EXPECT_EQ(1001, u.UIN);
  EXPECT_EQ(1, u.Value1);
  EXPECT_EQ(2130706433, u.IP);
  EXPECT_EQ("NickOfTwentyCharsXX", u.Nickname);
  EXPECT_EQ("Ana", u.Firstname);
  EXPECT_EQ("Silva", u.Lastname);
  EXPECT_EQ("ana@x.org", u.Email);
  EXPECT_EQ("Porto", u.City);
  EXPECT_EQ("PT", u.State);
  EXPECT_EQ(2, u.Value2);
  EXPECT_EQ("Portugal", u.Country);
  EXPECT_EQ("http://ana.example", u.HomePage);
  EXPECT_EQ(28, u.Age);
  EXPECT_EQ("555-0101", u.Phone);
  EXPECT_EQ(7, u.Byte1);
  EXPECT_EQ(3, u.Value3);
  EXPECT_EQ(4, u.Value4);

  TUserData offline;
  ASSERT_TRUE(talvane_->GetFullUserData(1003, offline));
  EXPECT_EQ("Cat", offline.Nickname);
}

TEST_F(Component, UnknownUserFailsAndLeavesTheDataAlone) {
  TUserData u;
  u.Nickname = "untouched";
  EXPECT_FALSE(talvane_->GetFullUserData(4242, u));
  EXPECT_EQ("untouched", u.Nickname);
  EXPECT_EQ(0, u.UIN);
}

TEST_F(Component, OnlineListHoldsTheOnlineContactsInOrder) {
  int count = -1;
  TList list;
  ASSERT_TRUE(talvane_->GetOnlineListDetails(count, list));
  EXPECT_EQ(3, count);
  std::vector<int> uins;
  for (TUserData *u : Items<TUserData>(list))
    uins.push_back(u->UIN);
  EXPECT_EQ((std::vector<int>{1001, 1002, 1004}), uins);
  EXPECT_EQ("NickOfTwentyCharsXX", Items<TUserData>(list)[0]->Nickname);
  FreeAll(list);
}

TEST_F(Component, GroupListKeepsGroupOrderAndMembers) {
  int count = -1;
  TList list;
  ASSERT_TRUE(talvane_->GetGroupOnlineListDetails(count, list));
  ASSERT_EQ(2, count);
  auto groups = Items<TGroupData>(list);
  EXPECT_EQ("Work", groups[0]->Name);
  EXPECT_EQ(1, groups[0]->Count);
  EXPECT_EQ(1002, static_cast<TUserData *>(groups[0]->Users[0])->UIN);
  EXPECT_EQ("Friends", groups[1]->Name);
  ASSERT_EQ(2, groups[1]->Count);
  EXPECT_EQ(1001, static_cast<TUserData *>(groups[1]->Users[0])->UIN);
  EXPECT_EQ(1004, static_cast<TUserData *>(groups[1]->Users[1])->UIN);
  FreeAll(list);
}

TEST_F(Component, WindowStateVersionAndFirewall) {
  EXPECT_EQ(7, talvane_->GetVersion());
  int v = -1;
  EXPECT_TRUE(talvane_->GetDockingState(v));
  EXPECT_EQ(2, v);
  EXPECT_TRUE(talvane_->GetOnlineListPlacement(v));
  EXPECT_EQ(1, v);
  EXPECT_NE(FALSE, talvane_->GetOnlineListType(v));
  EXPECT_EQ(5, v);
  EXPECT_EQ(reinterpret_cast<HWND>(static_cast<uintptr_t>(48879)), talvane_->GetWindowHandle());
  TBSICQAPI_FireWallData fw{};
  ASSERT_TRUE(talvane_->GetFirewallSettings(fw));
  EXPECT_EQ((std::vector<int>{9, 8, 7, 6, 0}),
            (std::vector<int>{fw.Data[0], fw.Data[1], fw.Data[2], fw.Data[3], fw.Data[4]}));
}

struct SendCase {
  const char *name;
  BOOL (*send)(TTalvane &);
  const char *line;
  bool sent = true; // false: refused, for a number that is neither a contact nor the owner
};

class Sends : public Component, public testing::WithParamInterface<SendCase> {};

void PrintTo(const SendCase &c, std::ostream *os) {
  *os << c.name;
}

TEST_P(Sends, ReachIcqsimWithTheExactArgumentsOrAreRefused) {
  EXPECT_EQ(GetParam().sent ? TRUE : FALSE, GetParam().send(*talvane_) ? TRUE : FALSE);
  EXPECT_TRUE(sim_.Process().WaitForLine(GetParam().line)) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Component, Sends,
    testing::Values(
        SendCase{"Message", [](TTalvane &t) { return t.SendMessage(1001, "hello \"there\""); },
                 "message to 1001: \"hello \\\"there\\\"\""},
        SendCase{"EmptyMessage", [](TTalvane &t) { return t.SendMessage(1002, ""); },
                 "message to 1002: \"\""},
        SendCase{"URL", [](TTalvane &t) { return t.SendURL(1003, "http://x.example/?a=1"); },
                 "message to 1003: \"http://x.example/?a=1\""},
        // The API's texts are Windows-1252, shown in UTF-8; what the code page leaves
        // undefined is escaped.
        SendCase{"CodePageMessage",
                 [](TTalvane &t) { return t.SendMessage(1001, "caf\xe9 \x80 \x81"); },
                 "message to 1001: \"caf\xc3\xa9 \xe2\x82\xac \\x81\""},
        SendCase{"MessageToTheOwner", [](TTalvane &t) { return t.SendMessage(500, "me"); },
                 "message to 500: \"me\""},
        SendCase{"File",
                 [](TTalvane &t) { return t.SendFile(1004, "a.txt,b c.txt") ? TRUE : FALSE; },
                 "file to 1004: \"a.txt,b c.txt\""},
        SendCase{"External",
                 [](TTalvane &t) { return t.SendExternal(1002, "t1", "line\nbreak", true); },
                 "external to 1002: \"t1\" \"line\\nbreak\" flag=1"},
        SendCase{"ExternalWithoutFlag",
                 [](TTalvane &t) { return t.SendExternal(1003, "", "x", false); },
                 "external to 1003: \"\" \"x\" flag=0"},
        SendCase{"MessageToAStranger", [](TTalvane &t) { return t.SendMessage(5, "hi"); },
                 "message to 5 refused: neither a contact nor the owner", false},
        SendCase{"URLToAStranger", [](TTalvane &t) { return t.SendURL(9, "http://x.example"); },
                 "message to 9 refused: neither a contact nor the owner", false},
        SendCase{"FileToAStranger",
                 [](TTalvane &t) { return t.SendFile(-3, "a.txt") ? TRUE : FALSE; },
                 "file to -3 refused: neither a contact nor the owner", false},
        SendCase{"ExternalToAStranger",
                 [](TTalvane &t) { return t.SendExternal(7, "", "x", false); },
                 "external to 7 refused: neither a contact nor the owner", false},
        SendCase{"OwnerState", [](TTalvane &t) { return t.SetOwnerState(2); }, "owner state: 2"},
        SendCase{"OwnerPhoneState", [](TTalvane &t) { return t.SetOwnerPhoneState(-1); },
                 "owner phone state: -1"}),
    [](const testing::TestParamInfo<SendCase> &info) { return std::string(info.param.name); });

TEST_F(Component, FailSwitchMakesTheCallFail) {
  sim_.Process().Send("fail SendMessage on");
  ASSERT_TRUE(sim_.Process().WaitForLine("SendMessage fails"));
  EXPECT_EQ(FALSE, talvane_->SendMessage(1001, "x"));
  sim_.Process().Send("fail SendMessage off");
  ASSERT_TRUE(sim_.Process().WaitForLine("SendMessage works"));
  EXPECT_NE(FALSE, talvane_->SendMessage(1001, "x"));
}

struct CommandCase {
  const char *command;
  const char *event;
};

class Commands : public Component, public testing::WithParamInterface<CommandCase> {};

void PrintTo(const CommandCase &c, std::ostream *os) {
  *os << c.command;
}

TEST_P(Commands, RaiseTheMatchingEvent) {
  ASSERT_TRUE(talvane_->RegisterNotify());
  ASSERT_TRUE(sim_.Process().WaitForLine("notifications on: 0,1,2,3,4,5,6,8 (version 7)"));
  sim_.Process().Send(GetParam().command);
  EXPECT_TRUE(log_.WaitFor(GetParam().event)) << GetParam().command;
  EXPECT_EQ(1u, log_.Entries().size());
}

INSTANTIATE_TEST_SUITE_P(
    Component, Commands,
    testing::Values(CommandCase{"online 1003", "OnlineListChange 1"},
                    CommandCase{"offline 1001", "OnlineListChange 0"},
                    CommandCase{"user 1002 city Braga", "OnlineFullUserDataChange 1002"},
                    CommandCase{"dock 3", "AppBarStateChange 3"},
                    CommandCase{"place 0", "OnlinePlacementChange"},
                    CommandCase{"owner 1003", "OwnerChange 1003"},
                    CommandCase{"me nickname New Me", "OwnerFullUserDataChange"},
                    CommandCase{"hwnd 0xCAFE", "OnlineListHandleChange 0xcafe"},
                    CommandCase{"file report 2.txt", "FileReceived [report 2.txt]"},
                    CommandCase{"file", "FileReceived []"},
                    CommandCase{"notify 2 int -9", "AppBarStateChange -9"},
                    CommandCase{"notify 8 text raw name", "FileReceived [raw name]"}));

// An online contact that becomes the owner leaves the online list, which the application learns
// as it does from offline, and its next query agrees.
TEST_F(Component, OnlineContactBecomingTheOwnerChangesTheOnlineList) {
  ASSERT_TRUE(talvane_->RegisterNotify());
  ASSERT_TRUE(sim_.Process().WaitForLine("notifications on: 0,1,2,3,4,5,6,8 (version 7)"));
  sim_.Process().Send("owner 1004");
  ASSERT_TRUE(log_.WaitFor("OwnerChange 1004"));
  ASSERT_TRUE(log_.WaitFor("OnlineListChange 0"));
  EXPECT_EQ((std::vector<std::string>{"OwnerChange 1004", "OnlineListChange 0"}), log_.Entries());
  int count = -1;
  TList list;
  ASSERT_TRUE(talvane_->GetOnlineListDetails(count, list));
  EXPECT_EQ(2, count);
  std::vector<int> uins;
  for (TUserData *u : Items<TUserData>(list))
    uins.push_back(u->UIN);
  FreeAll(list);
  EXPECT_EQ((std::vector<int>{1001, 1002}), uins);
}

namespace {
std::atomic<int> ownerSeen{0};
std::atomic<std::thread::id> ownerThread{};
void SeeOwner(int UserID) {
  ownerThread = std::this_thread::get_id();
  ownerSeen = UserID;
}
} // namespace

// A lambda and a free function as handlers, beside the member functions of the log: raised on
// the client library's thread, as those are, with the event's arguments.
TEST_F(Component, EventsTakeALambdaOrAFreeFunction) {
  std::atomic<std::thread::id> lambdaThread{};
  talvane_->OnAppBarStateChange = [&](int iDockingState) {
    lambdaThread = std::this_thread::get_id();
    log_.AppBarStateChange(iDockingState);
  };
  talvane_->OnOwnerChange = SeeOwner;
  ASSERT_TRUE(talvane_->RegisterNotify());
  sim_.Process().Send("dock 4");
  ASSERT_TRUE(log_.WaitFor("AppBarStateChange 4"));
  sim_.Process().Send("owner 1003");
  // Notifications arrive in order: the next one, to a member function, comes after it.
  sim_.Process().Send("online 1002");
  ASSERT_TRUE(log_.WaitFor("OnlineListChange 1"));
  EXPECT_EQ(1003, ownerSeen.load());
  EXPECT_NE(std::this_thread::get_id(), lambdaThread.load());
  EXPECT_EQ(lambdaThread.load(), ownerThread.load());
}

TEST_F(Component, CommandChangesShowInTheNextQuery) {
  ASSERT_TRUE(talvane_->RegisterNotify());
  sim_.Process().Send("user 1002 city Braga");
  ASSERT_TRUE(log_.WaitFor("OnlineFullUserDataChange 1002"));
  TUserData u;
  ASSERT_TRUE(talvane_->GetFullUserData(1002, u));
  EXPECT_EQ("Braga", u.City);
  sim_.Process().Send("me nickname New Me");
  ASSERT_TRUE(log_.WaitFor("OwnerFullUserDataChange"));
  ASSERT_TRUE(talvane_->GetFullOwnerData(u));
  EXPECT_EQ("New Me", u.Nickname);
  // Typed in UTF-8, kept in the API's code page.
  sim_.Process().Send("user 1002 city \xc3\x89vora");
  ASSERT_TRUE(log_.WaitFor("OnlineFullUserDataChange 1002"));
  ASSERT_TRUE(talvane_->GetFullUserData(1002, u));
  EXPECT_EQ("\xc9vora", u.City);
}

TEST_F(Component, BadCommandChangesNothingAndRaisesNothing) {
  ASSERT_TRUE(talvane_->RegisterNotify());
  sim_.Process().Send("user 1002 age old");
  ASSERT_TRUE(sim_.Process().WaitForErrorLine("error: age: a number is expected"));
  sim_.Process().Send("dock 1");
  ASSERT_TRUE(log_.WaitFor("AppBarStateChange 1"));
  EXPECT_EQ(std::vector<std::string>{"AppBarStateChange 1"}, log_.Entries());
}

TEST_F(Component, DestroyedComponentReceivesNothingMore) {
  ASSERT_TRUE(talvane_->RegisterNotify());
  talvane_.reset();
  ASSERT_TRUE(sim_.Process().WaitForLine("notifications off"));
  sim_.Process().Send("dock 1");
  ASSERT_TRUE(sim_.Process().WaitForLine("notify 2 to 0 subscribers"));
  EXPECT_TRUE(log_.Entries().empty());
}

TEST(ComponentLongList, ListsLongerThanAFrameArriveWhole) {
  // Above the 13,706 records that one frame holds; every 997th with a nickname.
  constexpr int kContacts = 15000;
  std::string scenario = R"({"version": 7, "contacts": [)";
  for (int i = 0; i < kContacts; ++i)
    scenario += (i ? ",{" : "{") + std::string(R"("uin": )") + std::to_string(10000 + i) +
                (i % 997 ? "" : R"(, "nickname": "n)" + std::to_string(i) + "\"") +
                R"(, "online": true})";
  TIcqSim sim(WithScenario(scenario + "]}"));
  TTalvane talvane(nullptr);

  int count = -1;
  TList list;
  ASSERT_TRUE(talvane.GetOnlineListDetails(count, list));
  EXPECT_EQ(kContacts, count);
  auto users = Items<TUserData>(list);
  ASSERT_EQ(static_cast<std::size_t>(kContacts), users.size());
  for (int i = 0; i < kContacts; ++i)
    if (users[i]->UIN != 10000 + i) {
      ADD_FAILURE() << "contact " << i << " has the UIN " << users[i]->UIN;
      break;
    }
  for (int i = 0; i < kContacts; i += 997)
    EXPECT_EQ("n" + std::to_string(i), users[i]->Nickname);
  FreeAll(list);

  TList groups;
  ASSERT_TRUE(talvane.GetGroupOnlineListDetails(count, groups));
  ASSERT_EQ(1, count);
  TGroupData *general = Items<TGroupData>(groups)[0];
  EXPECT_EQ("General", general->Name);
  EXPECT_EQ(kContacts, general->Count);
  ASSERT_EQ(kContacts, general->Users.Count());
  EXPECT_EQ(10000 + kContacts - 1, static_cast<TUserData *>(general->Users[kContacts - 1])->UIN);
  FreeAll(groups);
}
