// The answer to a list request made from records kept elsewhere: the same frames, byte for
// byte, as the split answer's messages encoded one by one, whatever the list's length beside
// what a frame holds.
#include <icqproto/Frame.h>
#include <icqproto/ListParts.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace icqproto;

namespace {

constexpr std::size_t kUser = sizeof(TBSICQAPI_User);

std::vector<TBSICQAPI_User> Users(int count) {
  std::vector<TBSICQAPI_User> users(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    TBSICQAPI_User &u = users[static_cast<std::size_t>(i)];
    u.UIN = 1000 + i;
    u.Age = i % 90;
    std::snprintf(u.Nickname, sizeof(u.Nickname), "contact %d", i);
  }
  return users;
}

struct Case {
  int users;
  std::size_t budget;
  std::size_t frames; // in the answer, closing Reply included
};

class KeptRecords : public ::testing::TestWithParam<Case> {};

TEST_P(KeptRecords, AreEncodedAsTheSplitAnswer) {
  const Case c = GetParam();
  const std::vector<TBSICQAPI_User> users = Users(c.users);
  std::vector<const TBSICQAPI_User *> kept;
  for (const TBSICQAPI_User &u : users)
    kept.push_back(&u);

  std::vector<uint8_t> expected;
  SplitUserList(
      users, [&](const Message &m) { ASSERT_TRUE(AppendFrame(m, expected)); }, c.budget);
  // Appended after what is there already, as a connection's output holds earlier frames.
  std::vector<uint8_t> got = {0xaa, 0xbb};
  AppendUserList(kept, got, c.budget);

  ASSERT_EQ(got.size(), expected.size() + 2);
  EXPECT_EQ(got[0], 0xaa);
  EXPECT_EQ(got[1], 0xbb);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + 2));

  // And the frames decode to the records in order.
  std::size_t at = 2, frames = 0;
  std::vector<int32_t> uins;
  Message m;
  while (at < got.size()) {
    std::size_t used = 0;
    ASSERT_EQ(DecodeFrame(got.data() + at, got.size() - at, m, used), Status::Ok);
    at += used;
    ++frames;
    for (const TBSICQAPI_User &u : m.users)
      uins.push_back(u.UIN);
  }
  EXPECT_EQ(frames, c.frames);
  EXPECT_EQ(m.op, Op::Reply);
  EXPECT_EQ(m.ints, std::vector<int32_t>{1});
  ASSERT_EQ(uins.size(), users.size());
  for (std::size_t i = 0; i < users.size(); ++i)
    EXPECT_EQ(uins[i], users[i].UIN);
}

INSTANTIATE_TEST_SUITE_P(Lengths, KeptRecords,
                         ::testing::Values(Case{0, RecordBudget(), 1}, Case{1, RecordBudget(), 1},
                                           Case{1000, RecordBudget(), 1},
                                           // Three records a frame.
                                           Case{2, 3 * kUser + 10, 1}, Case{3, 3 * kUser + 10, 1},
                                           Case{4, 3 * kUser + 10, 3}, Case{7, 3 * kUser + 10, 4},
                                           // A budget below one record still carries one a frame.
                                           Case{2, kUser / 2, 3}));

} // namespace
