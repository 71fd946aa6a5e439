// The slow subscriber's backlog alone: what it folds, what it keeps in order, the sequence
// numbers it gives out, and its bounds.
#include <ICQAPINotifications.h>
#include <icqproto/Backlog.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

using namespace icqproto;

namespace {

std::vector<Message> Drain(Backlog &backlog, bool numbered) {
  std::vector<uint8_t> out;
  while (!backlog.Empty())
    backlog.Encode(out, out.size() + 1, numbered);
  std::vector<Message> all;
  for (std::size_t at = 0, used; at < out.size(); at += used) {
    Message m;
    EXPECT_EQ(Status::Ok, DecodeFrame(out.data() + at, out.size() - at, m, used));
    all.push_back(m);
  }
  return all;
}

TEST(Backlog, FoldsStateAndUsersKeepsFilesInTheOrderFirstHeldWithTheLatestNumbers) {
  Backlog b;
  uint32_t seq = 0;
  ASSERT_TRUE(b.Add(ICQAPINotify_AppBarStateChange, ArgKind::Integer, 1, "", ++seq)); // 1
  ASSERT_TRUE(b.Add(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, 7, "", ++seq));
  ASSERT_TRUE(b.Add(ICQAPINotify_FileReceived, ArgKind::Text, 0, "a", ++seq));        // 3
  ASSERT_TRUE(b.Add(ICQAPINotify_AppBarStateChange, ArgKind::Integer, 2, "", ++seq)); // 4
  ASSERT_TRUE(b.Add(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, 8, "", ++seq));
  ASSERT_TRUE(b.Add(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, 7, "", ++seq));
  ASSERT_TRUE(b.Add(ICQAPINotify_FileReceived, ArgKind::Text, 0, "b", ++seq)); // 7
  ASSERT_TRUE(b.Add(42, ArgKind::Handle, 9, "", ++seq));                       // 8
  ASSERT_TRUE(b.Add(42, ArgKind::Handle, 10, "", ++seq));                      // 9
  struct Expected {
    int32_t number, value;
    uint32_t sequence;
    const char *text;
  };
  const Expected expected[] = {
      {ICQAPINotify_AppBarStateChange, 2, 4, nullptr},
      {ICQAPINotify_OnlineFullUserDataChange, 7, 6, nullptr},
      {ICQAPINotify_FileReceived, 0, 3, "a"},
      {ICQAPINotify_OnlineFullUserDataChange, 8, 5, nullptr},
      {ICQAPINotify_FileReceived, 0, 7, "b"},
      {42, 10, 9, nullptr},
  };
  const std::vector<Message> got = Drain(b, true);
  ASSERT_EQ(std::size(expected), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(Op::Notify, got[i].op);
    EXPECT_EQ(expected[i].number, got[i].ints[0]) << i;
    EXPECT_EQ(expected[i].value, got[i].ints[2]) << i;
    EXPECT_EQ(expected[i].sequence, got[i].number) << i;
    if (expected[i].text) {
      EXPECT_EQ(std::vector<std::string>{expected[i].text}, got[i].texts);
    }
  }
  // Emptied, it starts afresh: a state held again is new, and a subscriber that did not ask
  // for numbers gets 0.
  ASSERT_TRUE(b.Add(ICQAPINotify_AppBarStateChange, ArgKind::Integer, 3, "", ++seq));
  const std::vector<Message> again = Drain(b, false);
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(0u, again[0].number);
  EXPECT_EQ(3, again[0].ints[2]);
}

TEST(Backlog, RefusesPastItsBoundsAndLeavesItselfAsItWas) {
  Backlog b;
  for (std::size_t i = 0; i < Backlog::kMaxUsers; ++i)
    ASSERT_TRUE(b.Add(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer,
                      static_cast<int32_t>(i), "", 1));
  EXPECT_FALSE(b.Add(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, -1, "", 2));
  // A user already held still folds.
  EXPECT_TRUE(b.Add(ICQAPINotify_OnlineFullUserDataChange, ArgKind::Integer, 5, "", 3));
  EXPECT_FALSE(b.Add(256, ArgKind::Integer, 0, "", 4));
  EXPECT_FALSE(b.Add(-1, ArgKind::Integer, 0, "", 4));
  // One file whose name passes the bytes' bound.
  Backlog files;
  EXPECT_FALSE(files.Add(ICQAPINotify_FileReceived, ArgKind::Text, 0,
                         std::string(Backlog::kMaxBytes, 'f'), 1));
  EXPECT_TRUE(files.Empty());
}

} // namespace
