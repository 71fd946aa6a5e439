// icqsim's answers to the two online-list requests, without a socket: a list that fits one
// frame is one Reply; a longer one is ReplyPart messages, each within the frame's bound,
// that put back together make the same list, and a closing Reply with the result alone.
#include <Service.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using icqproto::Message;
using icqproto::Op;

namespace {

// The most records that fit one reply, from the frame format itself.
std::size_t UsersPerFrame() {
  return (icqproto::kMaxPayload -
          (icqproto::EncodeFrame(icqproto::MakeReply(true)).size() - icqproto::kHeaderSize)) /
         sizeof(TBSICQAPI_User);
}

// Contacts in groups: sizes[g] online members of group g, one offline contact among them.
icqsim::State StateWith(const std::vector<std::size_t> &sizes) {
  icqsim::State s;
  int32_t uin = 1;
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    s.groups.push_back("group " + std::to_string(g));
    for (std::size_t i = 0; i < sizes[g]; ++i) {
      icqsim::Contact c;
      c.user.UIN = uin++;
      c.group = s.groups.back();
      c.online = true;
      s.contacts.push_back(c);
    }
  }
  icqsim::Contact offline;
  offline.user.UIN = uin;
  offline.group = s.groups.empty() ? "General" : s.groups[0];
  s.contacts.push_back(offline);
  return s;
}

std::vector<Message> Answer(icqsim::State &state, Op op) {
  icqsim::Service service(state);
  Message request;
  request.op = op;
  std::vector<Message> sent;
  service.Answer(request, [&](const Message &m) { sent.push_back(m); });
  return sent;
}

// The answer's list put back together, checking the framing on the way.
struct Assembled {
  std::vector<int32_t> users;
  std::vector<std::pair<std::string, std::vector<int32_t>>> groups;
  std::size_t parts = 0;
};

Assembled Assemble(const std::vector<Message> &sent) {
  Assembled a;
  EXPECT_FALSE(sent.empty());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Message &m = sent[i];
    EXPECT_FALSE(icqproto::EncodeFrame(m).empty()) << "message " << i << " does not fit a frame";
    const bool last = i + 1 == sent.size();
    EXPECT_EQ(last ? Op::Reply : Op::ReplyPart, m.op) << "message " << i;
    if (last && a.parts > 0) {
      EXPECT_EQ(std::vector<int32_t>{1}, m.ints);
      EXPECT_TRUE(m.users.empty() && m.groups.empty()) << "the closing reply carries records";
    }
    if (m.op == Op::ReplyPart) ++a.parts;
    for (const TBSICQAPI_User &u : m.users)
      a.users.push_back(u.UIN);
    for (std::size_t g = 0; g < m.groups.size(); ++g) {
      const icqproto::Group &group = m.groups[g];
      std::string name(group.name, strnlen(group.name, sizeof(group.name)));
      if (g == 0 && m.op == Op::ReplyPart && m.ints[0] == 1) {
        EXPECT_FALSE(a.groups.empty());
        EXPECT_EQ(a.groups.back().first, name);
        EXPECT_FALSE(group.users.empty()) << "a continuation with no members";
      } else {
        EXPECT_TRUE(m.op != Op::ReplyPart || m.ints[0] == 0 || g > 0);
        a.groups.push_back({name, {}});
      }
      for (const TBSICQAPI_User &u : group.users)
        a.groups.back().second.push_back(u.UIN);
    }
  }
  return a;
}

std::vector<int32_t> OnlineUins(const icqsim::State &s, const std::string *group = nullptr) {
  std::vector<int32_t> uins;
  for (const icqsim::Contact &c : s.contacts)
    if (c.online && (!group || c.group == *group)) uins.push_back(c.user.UIN);
  return uins;
}

struct ListCase {
  const char *name;
  std::vector<std::size_t> sizes;
  std::size_t minParts; // 0: one Reply
};

void PrintTo(const ListCase &c, std::ostream *os) {
  *os << c.name;
}

class ServiceLists : public testing::TestWithParam<ListCase> {};

const std::size_t F = UsersPerFrame();

} // namespace

TEST_P(ServiceLists, OnlineListComesWholeWithinFrames) {
  std::vector<std::size_t> sizes = GetParam().sizes;
  std::size_t total = 0;
  for (std::size_t n : sizes)
    total += n;
  icqsim::State state = StateWith(sizes);
  Assembled a = Assemble(Answer(state, Op::GetOnlineListDetails));
  EXPECT_EQ(OnlineUins(state), a.users);
  EXPECT_TRUE(a.groups.empty());
  // The users alone decide; groups cost the online list nothing.
  EXPECT_EQ(total > F, a.parts > 0);
}

TEST_P(ServiceLists, GroupListComesWholeWithinFrames) {
  icqsim::State state = StateWith(GetParam().sizes);
  Assembled a = Assemble(Answer(state, Op::GetGroupOnlineListDetails));
  ASSERT_EQ(state.groups.size(), a.groups.size());
  for (std::size_t g = 0; g < state.groups.size(); ++g) {
    EXPECT_EQ(state.groups[g], a.groups[g].first);
    EXPECT_EQ(OnlineUins(state, &state.groups[g]), a.groups[g].second) << state.groups[g];
  }
  EXPECT_TRUE(a.users.empty());
  if (GetParam().minParts == 0) {
    EXPECT_EQ(0u, a.parts);
  } else {
    EXPECT_GE(a.parts, GetParam().minParts);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Service, ServiceLists,
    testing::Values(ListCase{"Empty", {}, 0}, ListCase{"Short", {3, 0, 2}, 0},
                    ListCase{"OneFrameOfUsers", {F}, 0}, ListCase{"OneUserMore", {F + 1}, 2},
                    ListCase{"GroupOverThreeParts", {5, 2 * F + 10, 0, 7}, 3},
                    ListCase{"ManyGroupsAtTheBound", {F / 2, F / 2, F / 2, 1, 0, F / 2}, 3}),
    [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

TEST(Service, ThousandsOfEmptyGroupsAreSplitBetweenGroups) {
  // More empty groups than one frame holds: no group is cut, so no part continues one.
  icqsim::State state = StateWith(std::vector<std::size_t>(200000, 0));
  std::vector<Message> sent = Answer(state, Op::GetGroupOnlineListDetails);
  Assembled a = Assemble(sent);
  EXPECT_GE(a.parts, 2u);
  EXPECT_EQ(state.groups.size(), a.groups.size());
  for (const Message &m : sent) {
    if (m.op == Op::ReplyPart) {
      EXPECT_EQ(0, m.ints[0]);
    }
  }
}

TEST(Service, FailingListIsOneFailedReply) {
  icqsim::State state = StateWith({2 * F});
  state.failing.insert("GetOnlineListDetails");
  std::vector<Message> sent = Answer(state, Op::GetOnlineListDetails);
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(Op::Reply, sent[0].op);
  EXPECT_EQ(std::vector<int32_t>{0}, sent[0].ints);
}

// The frames kept for a list are the encoding of the answer built anew, they are handed out
// again while nothing changes, and a change counted by the state makes new ones; a call made
// to fail is not answered from them.
TEST(Service, KeptListFramesFollowTheState) {
  for (Op op : {Op::GetOnlineListDetails, Op::GetGroupOnlineListDetails}) {
    SCOPED_TRACE(icqproto::ShapeOf(op)->name);
    icqsim::State state = StateWith({3, F + 5});
    icqsim::Service service(state);
    Message request;
    request.op = op;
    auto kept = [&] {
      icqsim::Service::Frames frames;
      service.Answer(
          request, [](const Message &) { ADD_FAILURE() << "a list answered message by message"; },
          [&](const icqsim::Service::Frames &f) { frames = f; });
      return frames;
    };
    auto encoded = [&] {
      std::vector<uint8_t> bytes;
      for (const Message &m : Answer(state, op))
        EXPECT_TRUE(icqproto::AppendFrame(m, bytes));
      return bytes;
    };
    icqsim::Service::Frames first = kept();
    ASSERT_TRUE(first);
    EXPECT_EQ(encoded(), *first);
    EXPECT_EQ(first, kept()) << "nothing changed, so the same frames";

    state.contacts[1].online = false;
    std::strcpy(state.contacts[0].user.Nickname, "changed");
    state.Changed();
    icqsim::Service::Frames second = kept();
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(encoded(), *second);

    icqsim::Contact added;
    added.user.UIN = 999999;
    added.group = state.groups[0];
    added.online = true;
    ASSERT_EQ("", state.AddContact(added));
    EXPECT_EQ(encoded(), *kept()) << "AddContact counts as a change";

    state.failing.insert(icqproto::ShapeOf(op)->name);
    std::vector<Message> failed;
    service.Answer(
        request, [&](const Message &m) { failed.push_back(m); },
        [](const icqsim::Service::Frames &) { ADD_FAILURE() << "a failing call answered"; });
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(std::vector<int32_t>{0}, failed[0].ints);
  }
}
