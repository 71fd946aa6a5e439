// The one dispatcher that turns a request into its reply through a server's Service: what each
// request's reply carries, with the request's arguments passed on, and that a failed call
// carries nothing but its result.
#include <icqproto/Service.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace icqproto;

namespace {

// Answers every request with values that show where they came from, or fails them all; it
// records the arguments of the last request.
class Recorder final : public Service {
public:
  bool ok = true;
  std::vector<int32_t> ints;
  std::vector<std::string> texts;

  bool GetVersion(int32_t &v) override { return Value(v, 7); }
  bool GetFullOwnerData(int32_t version, TBSICQAPI_User &u) override {
    ints = {version};
    u.UIN = 100;
    return ok;
  }
  bool GetFullUserData(int32_t uin, int32_t version, TBSICQAPI_User &u) override {
    ints = {uin, version};
    u.UIN = uin;
    return ok;
  }
  bool GetOnlineListDetails(std::vector<TBSICQAPI_User> &users) override {
    users.resize(3);
    return ok;
  }
  bool GetGroupOnlineListDetails(std::vector<Group> &groups) override {
    groups.resize(2);
    return ok;
  }
  bool GetDockingState(int32_t &v) override { return Value(v, 2); }
  bool GetOnlineListPlacement(int32_t &v) override { return Value(v, 3); }
  bool GetOnlineListType(int32_t &v) override { return Value(v, 4); }
  bool GetWindowHandle(int32_t &v) override { return Value(v, 0x1234); }
  bool GetFirewallSettings(TBSICQAPI_FireWallData &d) override {
    std::memset(d.Data, 0x5a, sizeof(d.Data));
    return ok;
  }
  bool SendMessage(int32_t uin, const std::string &t) override { return Args({uin}, {t}); }
  bool SendFile(int32_t uin, const std::string &t) override { return Args({uin}, {t}); }
  bool SendExternal(int32_t uin, int32_t flag, const std::string &a,
                    const std::string &b) override {
    return Args({uin, flag}, {a, b});
  }
  bool SetOwnerState(int32_t s) override { return Args({s}, {}); }
  bool SetOwnerPhoneState(int32_t s) override { return Args({s}, {}); }

private:
  bool Value(int32_t &v, int32_t value) {
    v = value;
    return ok;
  }
  bool Args(std::vector<int32_t> i, std::vector<std::string> t) {
    ints = std::move(i);
    texts = std::move(t);
    return ok;
  }
};

Message Request(Op op, std::vector<int32_t> ints = {}, std::vector<std::string> texts = {}) {
  Message m;
  m.op = op;
  m.ints = std::move(ints);
  m.texts = std::move(texts);
  return m;
}

struct Case {
  Message request;
  std::vector<int32_t> replyInts; // on success
  std::size_t users, groups, bytes;
  std::vector<int32_t> passedInts; // what the service was given
  std::vector<std::string> passedTexts;
};

TEST(Dispatch, EachRequestGetsItsReplyAndPassesItsArguments) {
  const Case cases[] = {
      {Request(Op::GetVersion), {1, 7}, 0, 0, 0, {}, {}},
      {Request(Op::GetFullOwnerData, {3}), {1}, 1, 0, 0, {3}, {}},
      {Request(Op::GetFullUserData, {1234, 3}), {1}, 1, 0, 0, {1234, 3}, {}},
      {Request(Op::GetOnlineListDetails), {1}, 3, 0, 0, {}, {}},
      {Request(Op::GetGroupOnlineListDetails), {1}, 0, 2, 0, {}, {}},
      {Request(Op::GetDockingState), {1, 2}, 0, 0, 0, {}, {}},
      {Request(Op::GetOnlineListPlacement), {1, 3}, 0, 0, 0, {}, {}},
      {Request(Op::GetOnlineListType), {1, 4}, 0, 0, 0, {}, {}},
      {Request(Op::GetWindowHandle), {1, 0x1234}, 0, 0, 0, {}, {}},
      {Request(Op::GetFirewallSettings), {1}, 0, 0, 64, {}, {}},
      {Request(Op::SendMessage, {5}, {"hi"}), {1}, 0, 0, 0, {5}, {"hi"}},
      {Request(Op::SendFile, {5}, {"/a"}), {1}, 0, 0, 0, {5}, {"/a"}},
      {Request(Op::SendExternal, {5, 1}, {"x", "y"}), {1}, 0, 0, 0, {5, 1}, {"x", "y"}},
      {Request(Op::SetOwnerState, {2}), {1}, 0, 0, 0, {2}, {}},
      {Request(Op::SetOwnerPhoneState, {9}), {1}, 0, 0, 0, {9}, {}},
  };
  for (bool ok : {true, false}) {
    for (const Case &c : cases) {
      Recorder service;
      service.ok = ok;
      std::vector<Message> sent;
      Answer(service, c.request, [&](const Message &m) { sent.push_back(m); });
      const char *name = ShapeOf(c.request.op)->name;
      ASSERT_EQ(1u, sent.size()) << name;
      const Message &reply = sent[0];
      EXPECT_EQ(Op::Reply, reply.op) << name;
      EXPECT_TRUE(HasValidShape(reply)) << name;
      EXPECT_EQ(ok ? c.replyInts : std::vector<int32_t>{0}, reply.ints) << name;
      EXPECT_EQ(ok ? c.users : 0, reply.users.size()) << name;
      EXPECT_EQ(ok ? c.groups : 0, reply.groups.size()) << name;
      EXPECT_EQ(ok ? c.bytes : 0, reply.bytes.size()) << name;
      EXPECT_EQ(c.passedInts, service.ints) << name;
      EXPECT_EQ(c.passedTexts, service.texts) << name;
    }
  }
}

TEST(Dispatch, AnythingButARequestFails) {
  Recorder service;
  for (Op op : {Op::Hello, Op::Reply, Op::Subscribe, Op::Notify, Op::ReplyPart}) {
    std::vector<Message> sent;
    Answer(service, Request(op), [&](const Message &m) { sent.push_back(m); });
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(std::vector<int32_t>{0}, sent[0].ints) << ShapeOf(op)->name;
  }
}

} // namespace
