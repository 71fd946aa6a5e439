// Online lists longer than a frame: icqsim sends them in parts and the library puts them
// together whole, and parts where none belong are protocol errors.
#include "support/FakeServer.h"
#include "support/Sim.h"

#include <ICQAPICalls.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using icqproto::Group;
using icqproto::Message;
using icqproto::Op;
using icqtest::FakeServer;

namespace {

// The online members of the large group: in a plain build more than the hundred thousand that
// a large contact list may hold, well past two frames' worth and past the 64 MiB that icqsim
// lets a subscriber queue. A sanitizer's build of icqsim reads a scenario some forty times
// slower, so there the list is one that still needs parts.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLarge = 15000;
#else
constexpr int kLarge = 120000;
#endif

struct Contact {
  TBSICQAPI_User user;
  const char *group; // null for the large group, icqsim's default "General"
  bool online;
};

void SetText(char *field, std::size_t size, const std::string &text) {
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// kLarge online members of "General", with a few others among them: two online in "Before"
// (one of them far down the list), one in "After", and one of "General" offline. Every
// hundredth carries more fields, now and then a nickname that fills its field with no zero
// after it; the rest only a UIN, which keeps the scenario quick to read.
std::vector<Contact> Contacts() {
  std::vector<Contact> all;
  for (int i = 0; i < kLarge + 4; ++i) {
    Contact c{};
    std::memset(&c.user, 0, sizeof(c.user));
    c.user.UIN = 200000 + i;
    if (i % 100 == 0) {
      c.user.Value1 = i;
      c.user.Value4 = -i;
      c.user.Age = i % 97;
      c.user.Byte1 = static_cast<BYTE>(i);
      SetText(c.user.Nickname, sizeof(c.user.Nickname),
              i % 1000 == 0 ? "TwentyCharacterNick!" : "nick" + std::to_string(i));
      SetText(c.user.City, sizeof(c.user.City), "city " + std::to_string(i * 7));
    }
    c.group = i == 1 || i == 5000 ? "Before" : i == 7 ? "After" : nullptr;
    c.online = i != 3;
    all.push_back(c);
  }
  return all;
}

std::string Json(const std::vector<Contact> &contacts) {
  std::string s =
      R"({"version": 3, "groups": ["Before", "General", "Empty", "After"], "contacts": [)";
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const TBSICQAPI_User &u = contacts[i].user;
    s += (i ? ",\n{" : "{") + std::string(R"("uin": )") + std::to_string(u.UIN);
    if (u.Nickname[0])
      s += R"(, "value1": )" + std::to_string(u.Value1) + R"(, "value4": )" +
           std::to_string(u.Value4) + R"(, "age": )" + std::to_string(u.Age) + R"(, "byte1": )" +
           std::to_string(u.Byte1) + R"(, "nickname": ")" +
           std::string(u.Nickname, strnlen(u.Nickname, sizeof(u.Nickname))) + R"(", "city": ")" +
           u.City + "\"";
    if (contacts[i].group) s += R"(, "group": ")" + std::string(contacts[i].group) + "\"";
    if (contacts[i].online) s += R"(, "online": true)";
    s += "}";
  }
  return s + "]}";
}

void ExpectSameUsers(const std::vector<const TBSICQAPI_User *> &expected, const TBSICQAPI_User *got,
                     int count) {
  ASSERT_EQ(static_cast<int>(expected.size()), count);
  ASSERT_NE(nullptr, got);
  int wrong = 0;
  for (int i = 0; i < count; ++i)
    if (std::memcmp(expected[i], &got[i], sizeof(TBSICQAPI_User)) != 0 && wrong++ < 5)
      ADD_FAILURE() << "record " << i << " differs (UIN " << got[i].UIN << ", expected "
                    << expected[i]->UIN << ")";
  EXPECT_EQ(0, wrong);
}

class LongList : public testing::Test {
protected:
  static void SetUpTestSuite() {
    contacts_ = new std::vector<Contact>(Contacts());
    sim_ = new icqtest::Sim(Json(*contacts_));
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete contacts_;
  }
  void SetUp() override { ASSERT_TRUE(sim_->Listening()); }

  // The online contacts, of all groups or of one.
  static std::vector<const TBSICQAPI_User *> Online(const char *group = nullptr) {
    std::vector<const TBSICQAPI_User *> users;
    for (const Contact &c : *contacts_)
      if (c.online && (!group || std::strcmp(group, c.group ? c.group : "General") == 0))
        users.push_back(&c.user);
    return users;
  }

  static std::vector<Contact> *contacts_;
  static icqtest::Sim *sim_;
};

std::vector<Contact> *LongList::contacts_ = nullptr;
icqtest::Sim *LongList::sim_ = nullptr;

} // namespace

TEST_F(LongList, OnlineListArrivesWholeAndInOrder) {
  int count = 0;
  TBSICQAPI_User *users = nullptr;
  ASSERT_TRUE(ICQAPICall_GetOnlineListDetails(&count, &users));
  ExpectSameUsers(Online(), users, count);
}

TEST_F(LongList, GroupListCarriesALargeGroupWhole) {
  int count = 0;
  TBSICQAPI_Group *groups = nullptr;
  ASSERT_TRUE(ICQAPICall_GetGroupOnlineListDetails(&count, &groups));
  ASSERT_EQ(4, count);
  const char *names[] = {"Before", "General", "Empty", "After"};
  for (int g = 0; g < 4; ++g) {
    SCOPED_TRACE(names[g]);
    EXPECT_STREQ(names[g], groups[g].Name);
    std::vector<const TBSICQAPI_User *> expected = Online(names[g]);
    if (expected.empty()) {
      EXPECT_EQ(0, groups[g].Count);
      EXPECT_EQ(nullptr, groups[g].Users);
    } else {
      ExpectSameUsers(expected, groups[g].Users, groups[g].Count);
    }
  }
  EXPECT_EQ(kLarge, groups[1].Count);
}

namespace {

TBSICQAPI_User User(int32_t uin) {
  TBSICQAPI_User u;
  std::memset(&u, 0x61, sizeof(u));
  u.UIN = uin;
  return u;
}

Group NamedGroup(const char *name, std::vector<int32_t> uins) {
  Group g;
  std::memcpy(g.name, name, std::min(sizeof(g.name), std::strlen(name)));
  for (int32_t uin : uins)
    g.users.push_back(User(uin));
  return g;
}

Message Part(int32_t continues, std::vector<TBSICQAPI_User> users, std::vector<Group> groups = {}) {
  Message m;
  m.op = Op::ReplyPart;
  m.ints = {continues};
  m.users = std::move(users);
  m.groups = std::move(groups);
  return m;
}

Message Closing(std::vector<TBSICQAPI_User> users = {}) {
  Message m = icqproto::MakeReply(true);
  m.users = std::move(users);
  return m;
}

enum class Call { Version, Online, Groups };

// Makes the call with sentinels; true when it failed and left them.
bool FailsAndWritesNothing(Call call) {
  int n = -7;
  switch (call) {
  case Call::Version:
    return !ICQAPICall_GetVersion(&n) && n == -7;
  case Call::Online: {
    TBSICQAPI_User *p = reinterpret_cast<TBSICQAPI_User *>(0x1);
    return !ICQAPICall_GetOnlineListDetails(&n, &p) && n == -7 &&
           p == reinterpret_cast<TBSICQAPI_User *>(0x1);
  }
  case Call::Groups: {
    TBSICQAPI_Group *p = reinterpret_cast<TBSICQAPI_Group *>(0x1);
    return !ICQAPICall_GetGroupOnlineListDetails(&n, &p) && n == -7 &&
           p == reinterpret_cast<TBSICQAPI_Group *>(0x1);
  }
  }
  return false;
}

// Makes the call against ServeProperly's answers; true when they arrived.
bool Succeeds(Call call) {
  int n = 0;
  switch (call) {
  case Call::Version:
    return ICQAPICall_GetVersion(&n) && n == 9;
  case Call::Online: {
    TBSICQAPI_User *p = nullptr;
    return ICQAPICall_GetOnlineListDetails(&n, &p) && n == 1 && p[0].UIN == 9;
  }
  case Call::Groups: {
    TBSICQAPI_Group *p = nullptr;
    return ICQAPICall_GetGroupOnlineListDetails(&n, &p) && n == 1 && p[0].Count == 1 &&
           p[0].Users[0].UIN == 9;
  }
  }
  return false;
}

void ServeProperly(int fd) {
  if (!FakeServer::Greet(fd)) return;
  Message request;
  while (FakeServer::ReadMessage(fd, request)) {
    Message reply = icqproto::MakeReply(true);
    if (request.op == Op::GetVersion) reply.ints.push_back(9);
    if (request.op == Op::GetOnlineListDetails) reply.users = {User(9)};
    if (request.op == Op::GetGroupOnlineListDetails) reply.groups = {NamedGroup("G", {9})};
    FakeServer::WriteMessage(fd, reply);
  }
}

struct BadList {
  const char *name;
  Call call;
  // The answer, sent in one write so that all of it is there when the library reads.
  std::vector<Message> answer;
};

void PrintTo(const BadList &b, std::ostream *os) {
  *os << b.name;
}

class BadParts : public testing::TestWithParam<BadList> {
protected:
  void SetUp() override { icqtest::SetEnvironment("ICQMAPI_SOCKET", icqtest::SimAddress(dir_)); }
  testsupport::TempFolder dir_;
};

} // namespace

TEST_P(BadParts, FailTheCallAndDropTheConnection) {
  const BadList &bad = GetParam();
  int connection = 0;
  FakeServer server(icqtest::SimAddress(dir_), [&](int fd) {
    if (connection++ > 0) return ServeProperly(fd);
    Message request;
    if (!FakeServer::Greet(fd) || !FakeServer::ReadMessage(fd, request)) return;
    std::vector<uint8_t> bytes;
    for (const Message &m : bad.answer)
      if (!icqproto::AppendFrame(m, bytes))
        ADD_FAILURE() << "a message of the answer does not encode";
    FakeServer::WriteBytes(fd, bytes);
    FakeServer::WaitForHangUp(fd);
  });
  EXPECT_TRUE(FailsAndWritesNothing(bad.call));
  EXPECT_TRUE(Succeeds(bad.call));
  EXPECT_EQ(2, server.Connections());
}

INSTANTIATE_TEST_SUITE_P(
    LongList, BadParts,
    testing::Values(
        BadList{"PartForAnotherCall",
                Call::Version,
                {Part(0, {User(1)}), icqproto::MakeReply(true, 5)}},
        BadList{"PartAfterTheClosingReply",
                Call::Online,
                {Part(0, {User(1), User(2)}), Closing(), Part(0, {User(3)})}},
        BadList{"RecordsInThePartsAndTheClosingReply",
                Call::Online,
                {Part(0, {User(1), User(2)}), Closing({User(3)})}},
        BadList{"ClosingReplyWithAValue",
                Call::Online,
                {Part(0, {User(1)}), icqproto::MakeReply(true, 1)}},
        BadList{"PartWithNothingInIt", Call::Online, {Part(0, {}), Closing()}},
        BadList{"GroupsInAPartOfTheOnlineList",
                Call::Online,
                {Part(0, {}, {NamedGroup("A", {1})}), Closing()}},
        BadList{"OnlineListPartSaysItContinues", Call::Online, {Part(1, {User(1)}), Closing()}},
        BadList{"UsersInAPartOfTheGroupList",
                Call::Groups,
                {Part(0, {User(1)}, {NamedGroup("A", {2})}), Closing()}},
        BadList{"FirstPartContinuesNothing",
                Call::Groups,
                {Part(1, {}, {NamedGroup("A", {1})}), Closing()}},
        BadList{
            "ContinuationUnderAnotherName",
            Call::Groups,
            {Part(0, {}, {NamedGroup("A", {1})}), Part(1, {}, {NamedGroup("B", {2})}), Closing()}},
        BadList{
            "ContinuationFlagNeitherZeroNorOne",
            Call::Groups,
            {Part(0, {}, {NamedGroup("A", {1})}), Part(2, {}, {NamedGroup("A", {2})}), Closing()}},
        BadList{"PartsWithoutAnEnd", Call::Groups, {Part(0, {}, {NamedGroup("A", {1})})}}),
    [](const testing::TestParamInfo<BadList> &info) { return std::string(info.param.name); });

TEST(LongListParts, GroupsContinueAcrossPartsAndEmptyGroupsKeepTheirPlace) {
  testsupport::TempFolder dir;
  icqtest::SetEnvironment("ICQMAPI_SOCKET", icqtest::SimAddress(dir));
  FakeServer server(icqtest::SimAddress(dir), [](int fd) {
    if (!FakeServer::Greet(fd)) return;
    Message request;
    while (FakeServer::ReadMessage(fd, request)) {
      if (request.op == Op::GetOnlineListDetails) {
        FakeServer::WriteMessage(fd, Part(0, {User(1), User(2)}));
        FakeServer::WriteMessage(fd, Part(0, {User(3)}));
      } else {
        FakeServer::WriteMessage(fd, Part(0, {}, {NamedGroup("A", {1, 2})}));
        FakeServer::WriteMessage(
            fd, Part(1, {}, {NamedGroup("A", {3}), NamedGroup("B", {}), NamedGroup("C", {4})}));
        FakeServer::WriteMessage(fd, Part(1, {}, {NamedGroup("C", {5})}));
      }
      FakeServer::WriteMessage(fd, Closing());
    }
  });
  int count = 0;
  TBSICQAPI_User *users = nullptr;
  ASSERT_TRUE(ICQAPICall_GetOnlineListDetails(&count, &users));
  ASSERT_EQ(3, count);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}),
            (std::vector<int32_t>{users[0].UIN, users[1].UIN, users[2].UIN}));

  TBSICQAPI_Group *groups = nullptr;
  ASSERT_TRUE(ICQAPICall_GetGroupOnlineListDetails(&count, &groups));
  ASSERT_EQ(3, count);
  std::vector<std::pair<std::string, std::vector<int32_t>>> got;
  for (int g = 0; g < count; ++g) {
    std::vector<int32_t> uins;
    for (int i = 0; i < groups[g].Count; ++i)
      uins.push_back(groups[g].Users[i].UIN);
    got.emplace_back(groups[g].Name, uins);
  }
  EXPECT_EQ((std::vector<std::pair<std::string, std::vector<int32_t>>>{
                {"A", {1, 2, 3}}, {"B", {}}, {"C", {4, 5}}}),
            got);
  EXPECT_EQ(1, server.Connections());
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A client that sends a long list slowly: parts at a pace, with or without an end.
struct SlowList {
  const char *name;
  milliseconds pause; // before each part after the first, and before the closing reply
  int parts;          // -1: parts for as long as the library reads them
  bool closes;
  bool succeeds;
  // When the call must be over, counted from its start: a call bound of 2 s or a list bound of
  // 30 s, with room for a loaded machine.
  seconds atLeast;
  seconds atMost;
};

void PrintTo(const SlowList &s, std::ostream *os) {
  *os << s.name;
}

class SlowParts : public testing::TestWithParam<SlowList> {
protected:
  void SetUp() override { icqtest::SetEnvironment("ICQMAPI_SOCKET", icqtest::SimAddress(dir_)); }
  testsupport::TempFolder dir_;
};

} // namespace

// A client still sending its list is answering: each part gives the call the call's bound
// again, up to the list's bound, so that a long list from a slow client arrives while a
// client that stops, or trickles a list without end, still fails the call in bounded time.
TEST_P(SlowParts, EachPartGivesTheCallTimeUpToTheListsBound) {
  const SlowList &slow = GetParam();
  FakeServer server(icqtest::SimAddress(dir_), [&](int fd) {
    Message request;
    if (!FakeServer::Greet(fd) || !FakeServer::ReadMessage(fd, request)) return;
    for (int i = 0; slow.parts < 0 || i < slow.parts; ++i) {
      if (i > 0) std::this_thread::sleep_for(slow.pause);
      if (!FakeServer::WriteMessage(fd, Part(0, {User(100 + i)}))) return;
    }
    if (slow.closes) {
      std::this_thread::sleep_for(slow.pause);
      FakeServer::WriteMessage(fd, Closing());
    }
    FakeServer::WaitForHangUp(fd);
  });
  int count = -7;
  TBSICQAPI_User *users = nullptr;
  const Clock::time_point start = Clock::now();
  const bool ok = ICQAPICall_GetOnlineListDetails(&count, &users);
  const Clock::duration took = Clock::now() - start;
  EXPECT_GE(took, slow.atLeast);
  EXPECT_LT(took, slow.atMost);
  ASSERT_EQ(slow.succeeds, ok);
  if (ok) {
    ASSERT_EQ(slow.parts, count);
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(100 + i, users[i].UIN);
  } else {
    EXPECT_EQ(-7, count);
    EXPECT_EQ(nullptr, users);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LongList, SlowParts,
    testing::Values(
        // 4.8 s in all, more than twice the call's bound, never 2 s without a part.
        SlowList{"PartsThatKeepComing", milliseconds(1200), 4, true, true, seconds(4), seconds(12)},
        SlowList{"SilenceAfterTheFirstPart", milliseconds(60000), 1, false, false, seconds(1),
                 seconds(6)},
        SlowList{"SilenceAfterSomeParts", milliseconds(1000), 3, false, false, seconds(3),
                 seconds(9)},
        SlowList{"PartsWithoutEnd", milliseconds(1500), -1, false, false, seconds(29),
                 seconds(36)}),
    [](const testing::TestParamInfo<SlowList> &info) { return std::string(info.param.name); });

// A peer that sends request after request without reading is answered one request at a time:
// the next waits, unread, until the answer before it has gone out, so icqsim holds one answer
// at most and every answer arrives whole, however many were asked for.
TEST(LongListPipelined, RequestsWaitForTheAnswerBeforeThemAndAllArriveWhole) {
  constexpr int kOnline = 6000; // 3.7 MB a list: two parts each
  constexpr int kRequests = 40; // together far more than icqsim would queue for anybody
  const std::string scenario = icqtest::OnlineScenario(kOnline);
  const char *before = std::getenv("ICQMAPI_SOCKET");
  const std::string saved = before ? before : "";
  icqtest::Sim sim(scenario);
  ASSERT_TRUE(sim.Listening());

  int fd = icqtest::ConnectRaw(sim.SocketPath());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(FakeServer::WriteMessage(fd, icqproto::MakeHello(icqproto::Role::Calls)));
  Message m;
  ASSERT_TRUE(FakeServer::ReadMessage(fd, m));
  ASSERT_EQ(Op::Welcome, m.op);
  Message request;
  request.op = Op::GetOnlineListDetails;
  std::vector<uint8_t> requests;
  for (int i = 0; i < kRequests; ++i)
    ASSERT_TRUE(icqproto::AppendFrame(request, requests));
  ASSERT_TRUE(FakeServer::WriteBytes(fd, requests));

  for (int answer = 0; answer < kRequests; ++answer) {
    std::size_t users = 0;
    int32_t last = 0;
    for (;;) {
      ASSERT_TRUE(FakeServer::ReadMessage(fd, m)) << "answer " << answer;
      users += m.users.size();
      if (!m.users.empty()) last = m.users.back().UIN;
      if (m.op == Op::Reply) break;
      ASSERT_EQ(Op::ReplyPart, m.op);
    }
    ASSERT_EQ(1, m.ints[0]) << "answer " << answer;
    ASSERT_EQ(static_cast<std::size_t>(kOnline), users) << "answer " << answer;
    ASSERT_EQ(1000 + kOnline - 1, last) << "answer " << answer;
  }
  icqtest::CloseRaw(fd);
  if (saved.empty())
    icqtest::UnsetEnvironment("ICQMAPI_SOCKET");
  else
    icqtest::SetEnvironment("ICQMAPI_SOCKET", saved);
}

namespace {

// A list reply longer than the library's first read, written in pieces cut at the given
// offsets of its frame, with a pause after each piece: the records beyond the first read go
// straight into place, and the frame's last fields come with them or after them.
struct SplitReply {
  const char *name;
  std::vector<std::size_t> cuts; // offsets into the frame, ascending; 0: one write
  bool groupsAfterUsers;         // a reply the call must refuse, its fields after the records
};

void PrintTo(const SplitReply &s, std::ostream *os) {
  *os << s.name;
}

class SplitListReply : public testing::TestWithParam<SplitReply> {
protected:
  void SetUp() override { icqtest::SetEnvironment("ICQMAPI_SOCKET", icqtest::SimAddress(dir_)); }
  testsupport::TempFolder dir_;
};

constexpr int kSplitUsers = 300; // 180 KB of records, well past one read of the library's

// The frame's size less the users' records and what stands before them.
constexpr std::size_t kTail = 8;

} // namespace

TEST_P(SplitListReply, ArrivesWholeAndLeavesTheConnectionInStep) {
  const SplitReply &split = GetParam();
  std::vector<TBSICQAPI_User> sent;
  for (int i = 0; i < kSplitUsers; ++i) {
    TBSICQAPI_User u = User(5000 + i);
    u.Age = i;
    sent.push_back(u);
  }
  FakeServer server(icqtest::SimAddress(dir_), [&](int fd) {
    if (!FakeServer::Greet(fd)) return;
    Message request;
    while (FakeServer::ReadMessage(fd, request)) {
      Message reply = icqproto::MakeReply(true);
      if (request.op == Op::GetVersion) {
        reply.ints.push_back(9);
        FakeServer::WriteMessage(fd, reply);
        continue;
      }
      reply.users = sent;
      if (split.groupsAfterUsers) reply.groups = {NamedGroup("After", {1, 2, 3, 4})};
      std::vector<uint8_t> frame;
      ASSERT_TRUE(icqproto::AppendFrame(reply, icqtest::lastRequestNumber, frame));
      std::size_t at = 0;
      for (std::size_t cut : split.cuts) {
        const std::size_t end = cut == 0 ? frame.size() : std::min(cut, frame.size());
        FakeServer::WriteBytes(
            fd, std::vector<uint8_t>(frame.begin() + static_cast<std::ptrdiff_t>(at),
                                     frame.begin() + static_cast<std::ptrdiff_t>(end)));
        at = end;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      if (at < frame.size())
        FakeServer::WriteBytes(
            fd, std::vector<uint8_t>(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.end()));
    }
  });

  for (int call = 0; call < 2; ++call) {
    int count = -7;
    TBSICQAPI_User *users = nullptr;
    const BOOL ok = ICQAPICall_GetOnlineListDetails(&count, &users);
    if (split.groupsAfterUsers) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(-7, count);
      continue;
    }
    ASSERT_TRUE(ok) << "call " << call;
    ASSERT_EQ(kSplitUsers, count);
    ASSERT_NE(nullptr, users);
    EXPECT_EQ(0, std::memcmp(sent.data(), users, sent.size() * sizeof(TBSICQAPI_User)))
        << "call " << call;
  }
  // Nothing of the replies was left unread nor read ahead: the next answer is the next call's.
  int version = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&version));
  EXPECT_EQ(9, version);
  EXPECT_EQ(split.groupsAfterUsers ? 3 : 1, server.Connections());
}

namespace {

// Where a Reply with one integer puts its first record, and where its records end.
const std::size_t kRecords = icqproto::kHeaderSize + icqproto::UserCountOffset(1) + 4;
const std::size_t kUsersEnd = kRecords + kSplitUsers * sizeof(TBSICQAPI_User);

} // namespace

INSTANTIATE_TEST_SUITE_P(
    LongList, SplitListReply,
    testing::Values(SplitReply{"InOneWrite", {0}, false},
                    SplitReply{"LastFieldsInAWriteOfTheirOwn", {kUsersEnd}, false},
                    SplitReply{"CutInsideARecordAndInsideTheLastFields",
                               {kRecords + 2, kUsersEnd - 100, kUsersEnd + kTail / 2},
                               false},
                    SplitReply{"HeaderAlone", {icqproto::kHeaderSize, kRecords}, false},
                    SplitReply{"GroupsAfterTheRecords", {kUsersEnd - 10}, true}),
    [](const testing::TestParamInfo<SplitReply> &info) { return std::string(info.param.name); });
