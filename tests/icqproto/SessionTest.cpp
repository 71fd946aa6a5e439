// The server's session alone, with no transport: fed bytes and times, it must answer, refuse,
// fold and close as the protocol says, whatever the loop that drives it.
#include <icqproto/Frame.h>
#include <icqproto/Session.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace icqproto;
using namespace std::chrono_literals;

namespace {

using Clock = Session::Clock;

// Answers from fixed values and records what it is asked.
class FakeService final : public Service {
public:
  // The 4 comes back as the second integer of a reply: a GetVersion request is expected to yield
  // {1, 4}, success first and the value after it.
  bool GetVersion(int32_t &version) override {
    version = 4;
    return true;
  }
  bool GetFullOwnerData(int32_t, TBSICQAPI_User &) override { return true; }
  bool GetFullUserData(int32_t, int32_t, TBSICQAPI_User &) override { return false; }
  // Copies the list, so a test that needs users in the answer fills `online` before it feeds the
  // request.
  bool GetOnlineListDetails(std::vector<TBSICQAPI_User> &users) override {
    users = online;
    return true;
  }
  bool GetGroupOnlineListDetails(std::vector<Group> &) override { return true; }
  bool GetDockingState(int32_t &state) override {
    state = 2;
    return true;
  }
  bool GetOnlineListPlacement(int32_t &) override { return false; }
  bool GetOnlineListType(int32_t &) override { return false; }
  bool GetWindowHandle(int32_t &) override { return false; }
  bool GetFirewallSettings(TBSICQAPI_FireWallData &) override { return false; }
  // Joins both arguments into one string, so comparing `sent` checks recipient, text and order at
  // once: uin 1234 with "hi" is recorded as "1234:hi".
  bool SendMessage(int32_t uin, const std::string &text) override {
    sent.push_back(std::to_string(uin) + ":" + text);
    return true;
  }
  bool SendFile(int32_t, const std::string &) override { return false; }
  bool SendExternal(int32_t, int32_t, const std::string &, const std::string &) override {
    return false;
  }
  bool SetOwnerState(int32_t) override { return true; }
  bool SetOwnerPhoneState(int32_t) override { return true; }

  // Records the numbers before answering, so they are kept even when `subscribeOk` makes the
  // subscription fail.
  bool Subscribe(int32_t, const std::vector<uint8_t> &numbers) override {
    subscribed = numbers;
    return subscribeOk;
  }
  // Keeps the flag of each call in order: false is expected after an Unsubscribe request, true
  // after the peer hangs up.
  void Unsubscribe(bool gone) override { unsubscribed.push_back(gone); }

  // Puts frames encoded beforehand in the answer when a test has set `kept`, and only for the
  // online list. Other requests take the ordinary path, where Service::Respond calls the getters
  // and setters above.
  bool Respond(const Message &request, Outbox &out) override {
    if (kept && request.op == Op::GetOnlineListDetails) {
      out.Add(kept);
      return true;
    }
    return Service::Respond(request, out);
  }

  std::vector<TBSICQAPI_User> online;
  std::vector<std::string> sent;
  std::vector<uint8_t> subscribed;
  bool subscribeOk = true;
  std::vector<bool> unsubscribed;
  // Null unless a test sets it, and then the list is answered by the base class. The frames are
  // shared with the outbox, not copied here, so a test can check that sending left them alone.
  SharedFrames kept;
};

// Callers give only what their operation carries; the fields not named here keep the defaults of
// Message.
Message Request(Op op, uint32_t number, std::vector<int32_t> ints = {},
                std::vector<std::string> texts = {}) {
  Message m;
  m.op = op;
  m.number = number;
  m.ints = std::move(ints);
  m.texts = std::move(texts);
  return m;
}

// The notification numbers travel in `bytes`, one byte a number, while the integers hold just the
// 1.
Message Subscribe(uint32_t number, std::vector<uint8_t> numbers) {
  Message m = Request(Op::Subscribe, number, {1});
  m.bytes = std::move(numbers);
  return m;
}

// Uses EXPECT because a fatal ASSERT can only stand in a function returning void. After a failure
// the caller still gets whatever was encoded.
std::vector<uint8_t> Bytes(const Message &m) {
  std::vector<uint8_t> frame;
  EXPECT_TRUE(AppendFrame(m, frame));
  return frame;
}

// Holds one session with its service, settings and counters, and plays the transport by hand. Time
// is passed in as an argument, so timeouts of seconds or hours are tested without waiting.
class SessionTest : public testing::Test {
protected:
  SessionTest() {
    settings.server = {"test", "1", "", ""};
    // The session reaches these two counters through pointers into the fixture, so a test can set
    // or read them while the session runs.
    settings.partialBytes = &partial;
    settings.latestNotice = &latest;
    settings.greetingTimeout = 10s;
    settings.partialTimeout = 10s;
  }

  // Replaces any session already there, which is destroyed by the assignment once the new one is
  // built. Service and counters carry over, so what an earlier session recorded is still in them.
  Session &Open() {
    session = std::make_unique<Session>(service, settings, t0);
    return *session;
  }

  // The encoded frame lives only for this call, so the session has to copy whatever it holds for
  // later.
  void Feed(const Message &m, Clock::time_point at) {
    const std::vector<uint8_t> frame = Bytes(m);
    session->Received(frame.data(), frame.size(), at);
  }
  void Feed(const Message &m) { Feed(m, t0); }

  // Everything that waits, as the transport would send it, and the session told so.
  std::vector<uint8_t> Drain() {
    std::vector<uint8_t> all;
    // Loops until nothing is left, for two reasons: one call gives at most eight pieces, and
    // telling the session that bytes went can make it serve a waiting request or release folded
    // notices, which adds output.
    while (!session->Output().Empty()) {
      Outbox::Piece pieces[8];
      const std::size_t n = session->Output().Pieces(pieces, 8);
      std::size_t taken = 0;
      for (std::size_t i = 0; i < n; ++i) {
        // Copied before Sent is called, since the pieces only point at bytes the session owns and
        // may release once they are taken.
        all.insert(all.end(), pieces[i].data, pieces[i].data + pieces[i].size);
        taken += pieces[i].size;
      }
      session->Sent(taken);
    }
    return all;
  }

  std::vector<Message> Messages(const std::vector<uint8_t> &bytes) {
    std::vector<Message> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
      Message m;
      std::size_t used;
      EXPECT_EQ(Status::Ok, DecodeFrame(bytes.data() + at, bytes.size() - at, m, used));
      // Stops on a failure, as `used` may not have been set and the loop could then run wrongly or
      // without end. HasFailure covers the whole test so far, so an earlier failed EXPECT also
      // ends the decoding here, before the message is stored.
      if (HasFailure()) break;
      out.push_back(m);
      at += used;
    }
    return out;
  }
  std::vector<Message> Sent() { return Messages(Drain()); }

  // Brings a new session to the point where requests are served. Draining the Welcome matters:
  // while an answer is still waiting to go, the session does not read the next request.
  Session &Greeted(Role role, uint32_t capabilities = 0) {
    Open();
    Feed(MakeHello(role, capabilities));
    const std::vector<Message> welcome = Sent();
    EXPECT_EQ(1u, welcome.size());
    EXPECT_TRUE(session->Greeted());
    return *session;
  }

  FakeService service;
  Session::Settings settings;
  std::atomic<std::size_t> partial{0};
  std::atomic<uint32_t> latest{0};
  // An hour past the clock's zero, an arbitrary fixed start that the tests add their offsets to.
  Clock::time_point t0 = Clock::time_point() + 1h;
  // Declared last, so it is destroyed first, while the service, the settings and the counters it
  // refers to still exist.
  std::unique_ptr<Session> session;
};

TEST_F(SessionTest, WelcomesAGreetingAndAnswersRequestsWithTheirNumbers) {
  Greeted(Role::Calls);
  EXPECT_EQ(Role::Calls, session->role());
  Feed(Request(Op::GetVersion, 7));
  Feed(Request(Op::SendMessage, 8, {1234}, {"hi"}));
  // One at a time: the second waits, unread, while the first answer is on its way out.
  EXPECT_FALSE(session->Reading());
  EXPECT_TRUE(service.sent.empty());
  // Draining the first answer lets the session serve the second request, whose reply the same
  // drain then collects. That is why two replies come out of one call.
  const std::vector<Message> replies = Sent();
  ASSERT_EQ(2u, replies.size());
  EXPECT_EQ(7u, replies[0].number);
  EXPECT_EQ((std::vector<int32_t>{1, 4}), replies[0].ints);
  EXPECT_EQ(8u, replies[1].number);
  EXPECT_EQ((std::vector<int32_t>{1}), replies[1].ints);
  EXPECT_EQ(std::vector<std::string>{"1234:hi"}, service.sent);
  EXPECT_TRUE(session->Reading());
  EXPECT_EQ(Session::Open, session->state());
}

TEST_F(SessionTest, RefusesAnotherVersionWithItsReasonThenCloses) {
  Open();
  Message v1;
  v1.op = Op::Hello;
  // Built by hand to put a 1 in the version's place, which the session is expected to refuse.
  v1.ints = {kMagic, 1, 0};
  Feed(v1);
  // Closing is the state between refusing and having sent the refusal: the Welcome must still
  // reach the peer, and the session becomes Closed only once it is drained.
  EXPECT_EQ(Session::Closing, session->state());
  const std::vector<Message> welcome = Sent();
  ASSERT_EQ(1u, welcome.size());
  EXPECT_EQ(Op::Welcome, welcome[0].op);
  EXPECT_EQ(0, welcome[0].ints[2]);
  EXPECT_EQ(Session::Closed, session->state());
  EXPECT_TRUE(session->Orderly());
  EXPECT_NE(std::string::npos, session->Why().find("refused a library")) << session->Why();
}

TEST_F(SessionTest, ClosesAConnectionThatDoesNotGreetInTime) {
  Open();
  EXPECT_EQ(t0 + 10s, session->Deadline());
  // One millisecond short of the limit leaves the session open, while the tick at exactly t0 + 10s
  // closes it: the deadline itself counts as late.
  session->Tick(t0 + 9999ms);
  EXPECT_EQ(Session::Open, session->state());
  session->Tick(t0 + 10s);
  EXPECT_EQ(Session::Closed, session->state());
  EXPECT_FALSE(session->Orderly());
  EXPECT_NE(std::string::npos, session->Why().find("did not greet within 10000 ms"));
  // A greeted one has no timer while it holds nothing.
  Greeted(Role::Calls);
  // The largest time point stands for no deadline, so a loop can take the earliest of many
  // sessions without a special case.
  EXPECT_EQ(Clock::time_point::max(), session->Deadline());
  session->Tick(t0 + 1000h);
  EXPECT_EQ(Session::Open, session->state());
}

TEST_F(SessionTest, ClosesAPartialFrameLeftWithoutMore) {
  Greeted(Role::Calls);
  const std::vector<uint8_t> frame = Bytes(Request(Op::GetVersion, 3));
  // Three bytes end inside the four-byte length, so even a frame whose size is not yet known
  // starts the timer: 1s + 10s gives a deadline of 11s.
  session->Received(frame.data(), 3, t0 + 1s);
  EXPECT_GT(partial.load(), 0u);
  EXPECT_EQ(t0 + 11s, session->Deadline());
  // More of it moves the deadline.
  session->Received(frame.data() + 3, 2, t0 + 5s);
  EXPECT_EQ(t0 + 15s, session->Deadline());
  // Past the first deadline of 11s but before the moved one of 15s, so this shows that the old
  // deadline no longer counts.
  session->Tick(t0 + 14s);
  EXPECT_EQ(Session::Open, session->state());
  session->Tick(t0 + 15s);
  EXPECT_EQ(Session::Closed, session->state());
  EXPECT_NE(std::string::npos, session->Why().find("part of a frame and then nothing for 10000"));
  // Destroying the session must leave nothing of its share in the server's count.
  session.reset();
  EXPECT_EQ(0u, partial.load());
}

TEST_F(SessionTest, AHeldRequestIsNotAPartialFrame) {
  Greeted(Role::Calls);
  Feed(Request(Op::GetVersion, 1), t0);
  const std::vector<uint8_t> next = Bytes(Request(Op::GetVersion, 2));
  // Two bytes of a frame would start the partial timer if the session were reading. It is not,
  // because the first answer has not been drained, so the peer cannot be blamed for the delay.
  session->Received(next.data(), 2, t0);
  // The answer has not gone: the rest of the next request is not yet due.
  EXPECT_EQ(Clock::time_point::max(), session->Deadline());
  session->Tick(t0 + 1h);
  EXPECT_EQ(Session::Open, session->state());
}

// One input that must end the connection. `why` needs to be only a part of the reason the session
// gives.
struct BadInput {
  const char *name;
  Role role; // greeted with this role first
  std::vector<uint8_t> bytes;
  const char *why;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const BadInput &c, std::ostream *os) {
  *os << c.name;
}

// Adds the parameter to the existing fixture, so the cases can use Greeted, Feed and Sent.
class SessionBadInput : public SessionTest, public testing::WithParamInterface<BadInput> {};

TEST_P(SessionBadInput, DropsTheConnectionSayingWhy) {
  const BadInput &c = GetParam();
  Greeted(c.role);
  // The case's name decides this step: with "twice" in it, a valid subscription comes first, so
  // that the input is the second one. Renaming that case without the word would send its input as
  // a first subscription, which is accepted.
  if (c.role == Role::Notifications && std::string(c.name).find("twice") != std::string::npos) {
    Feed(Subscribe(1, {2}));
    Sent();
  }
  session->Received(c.bytes.data(), c.bytes.size(), t0);
  EXPECT_EQ(Session::Closed, session->state());
  EXPECT_FALSE(session->Orderly());
  // A dropped connection gets no error frame: whatever waited is thrown away, and its bytes leave
  // the shared count.
  EXPECT_TRUE(session->Output().Empty());
  EXPECT_NE(std::string::npos, session->Why().find(c.why)) << session->Why();
  EXPECT_EQ(0u, partial.load());
}

// The inputs written as bytes begin with the payload's length, low byte first: ff ff ff 7f is
// 2147483647, far past the bound, and 5 0 0 0 announces five bytes, of which the first is the
// unknown operation 200. The others are well-formed frames that come in the wrong role or state.
INSTANTIATE_TEST_SUITE_P(
    Session, SessionBadInput,
    testing::Values(
        BadInput{"oversized", Role::Calls, {0xff, 0xff, 0xff, 0x7f}, "too large"},
        BadInput{"empty payload", Role::Calls, {0, 0, 0, 0}, "empty"},
        BadInput{"unknown op", Role::Calls, {5, 0, 0, 0, 200, 0, 0, 0, 0}, "unknown message"},
        BadInput{"subscribe on calls", Role::Calls, Bytes(Subscribe(1, {2})), "unexpected"},
        BadInput{"a second hello", Role::Calls, Bytes(MakeHello(Role::Calls)), "unexpected"},
        BadInput{"request on notifications", Role::Notifications, Bytes(Request(Op::GetVersion, 1)),
                 "unexpected"},
        BadInput{"unsubscribe unsubscribed", Role::Notifications,
                 Bytes(Request(Op::Unsubscribe, 1)), "unexpected"},
        BadInput{"subscribe twice", Role::Notifications, Bytes(Subscribe(2, {3})), "unexpected"}),
    [](const testing::TestParamInfo<BadInput> &info) {
      // Test names may hold only letters, digits and underscores, so "a second hello" becomes
      // "a_second_hello". Two cases must not become the same name this way.
      std::string name;
      for (const char *c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST_F(SessionTest, SubscribesToTheNumbersAskedAndRepliesWithTheLatestSequence) {
  Greeted(Role::Notifications, kNotificationSequence);
  // Set before the subscription, since the reply carries the latest sequence at that moment, {1,
  // 41}. A subscriber can then tell which notices came after it joined.
  latest = 41;
  Feed(Subscribe(5, {2, 9}));
  const std::vector<Message> reply = Sent();
  ASSERT_EQ(1u, reply.size());
  EXPECT_EQ(5u, reply[0].number);
  EXPECT_EQ((std::vector<int32_t>{1, 41}), reply[0].ints);
  EXPECT_EQ((std::vector<uint8_t>{2, 9}), service.subscribed);
  EXPECT_TRUE(session->Wants(9));
  EXPECT_FALSE(session->Wants(3));

  // Push answers whether this subscriber took the notice. Number 3 was not asked for, so it gives
  // false and leaves nothing in the output, as the single message below confirms.
  EXPECT_TRUE(session->Push(Notice(9, ArgKind::Integer, 77, "", 42)));
  EXPECT_FALSE(session->Push(Notice(3, ArgKind::Integer, 1, "", 43)));
  const std::vector<Message> notes = Sent();
  ASSERT_EQ(1u, notes.size());
  EXPECT_EQ(Op::Notify, notes[0].op);
  EXPECT_EQ(42u, notes[0].number);
  EXPECT_EQ((std::vector<int32_t>{9, 0, 77}), notes[0].ints);

  Feed(Request(Op::Unsubscribe, 6));
  // Unsubscribe is the one request here without a reply; its effect shows in the service's record
  // and in the refused push.
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(std::vector<bool>{false}, service.unsubscribed);
  EXPECT_FALSE(session->Push(Notice(9, ArgKind::Integer, 77, "", 44)));
}

TEST_F(SessionTest, ASubscriptionTheServiceRefusesFailsAndPushesNothing) {
  Greeted(Role::Notifications, kNotificationSequence);
  service.subscribeOk = false;
  Feed(Subscribe(5, {2}));
  const std::vector<Message> reply = Sent();
  ASSERT_EQ(1u, reply.size());
  // A failed subscription is answered with the 0 alone, without a sequence, though the capability
  // was agreed.
  EXPECT_EQ((std::vector<int32_t>{0}), reply[0].ints);
  EXPECT_FALSE(session->Subscribed());
  EXPECT_FALSE(session->Push(Notice(2, ArgKind::Integer, 1, "", 1)));
}

TEST_F(SessionTest, WithoutTheCapabilityNotificationsCarryNoSequence) {
  Greeted(Role::Notifications);
  latest = 41;
  Feed(Subscribe(5, {2}));
  EXPECT_EQ((std::vector<int32_t>{1}), Sent()[0].ints);
  session->Push(Notice(2, ArgKind::Integer, 1, "", 42));
  // The notice has sequence 42, but a peer that did not announce the capability gets 0 in the
  // number field.
  EXPECT_EQ(0u, Sent()[0].number);
}

TEST_F(SessionTest, ASlowSubscriberGetsTheLatestStateFoldedOnceItCatchesUp) {
  Greeted(Role::Notifications, kNotificationSequence);
  Feed(Subscribe(1, {2, 8}));
  Sent();
  // Nothing is taken: past what may wait as it is, the rest folds.
  uint32_t sequence = 0;
  std::size_t direct = 0;
  const std::size_t size = Notice(2, ArgKind::Integer, 0, "", 1).Frame(true).size();
  // Pushes only while one more frame still fits under the limit, so all of these go straight to
  // the output and `direct` counts exactly them.
  while (session->Output().Size() + size <= kNotificationsAhead) {
    ASSERT_TRUE(session->Push(Notice(2, ArgKind::Integer, 0, "", ++sequence)));
    ++direct;
  }
  for (int i = 1; i <= 1000; ++i)
    ASSERT_TRUE(session->Push(Notice(2, ArgKind::Integer, i, "", ++sequence)));
  ASSERT_TRUE(session->Push(Notice(8, ArgKind::Text, 0, "file one", ++sequence)));
  ASSERT_TRUE(session->Push(Notice(8, ArgKind::Text, 0, "file two", ++sequence)));
  EXPECT_LE(session->Output().Size(), kNotificationsAhead);
  const std::vector<Message> got = Sent();
  // Every one pushed directly, then the state once with its latest value, then each file.
  ASSERT_EQ(direct + 3, got.size());
  const Message &folded = got[direct];
  EXPECT_EQ((std::vector<int32_t>{2, 0, 1000}), folded.ints);
  // The folded notice carries the sequence of its last value. Two files were pushed after it, so
  // with D direct notices the value 1000 has sequence D + 1000 and the final sequence is D + 1002.
  EXPECT_EQ(sequence - 2, folded.number);
  EXPECT_EQ("file one", got[direct + 1].texts.at(0));
  EXPECT_EQ("file two", got[direct + 2].texts.at(0));
  // Caught up: the next goes out as it comes.
  ASSERT_TRUE(session->Push(Notice(2, ArgKind::Integer, 5, "", ++sequence)));
  EXPECT_EQ(1u, Sent().size());
}

TEST_F(SessionTest, ASubscriberPastTheBacklogsBoundsIsDropped) {
  Greeted(Role::Notifications);
  Feed(Subscribe(1, {8}));
  Sent();
  bool dropped = false;
  // File notices do not fold into one another, so they pile up until the bound is hit. The extra
  // 1000 allows for those that go straight to the output before the backlog begins.
  for (std::size_t i = 0; i < Backlog::kMaxFiles + 1000 && !dropped; ++i)
    dropped = !session->Push(Notice(8, ArgKind::Text, 0, "f", static_cast<uint32_t>(i + 1)));
  EXPECT_TRUE(dropped);
  EXPECT_EQ(Session::Closed, session->state());
  EXPECT_NE(std::string::npos, session->Why().find("fell behind by more than"));
  EXPECT_TRUE(session->Output().Empty());
}

TEST_F(SessionTest, KeptFramesGoOutWithTheRequestsNumberAndStayAsTheyWere) {
  auto kept = std::make_shared<std::vector<uint8_t>>();
  Message part;
  part.op = Op::ReplyPart;
  part.ints = {0};
  part.users.resize(2);
  part.users[0].UIN = 11;
  part.users[1].UIN = 12;
  ASSERT_TRUE(AppendFrame(part, *kept));
  ASSERT_TRUE(AppendFrame(MakeReply(true), *kept));
  // A copy of the bytes, not another pointer to them, so that a change made in place would show in
  // the last check.
  const std::vector<uint8_t> before = *kept;
  service.kept = kept;
  Greeted(Role::Calls);
  // The number has four different bytes, so a lost, repeated or swapped one would change the
  // decoded value.
  Feed(Request(Op::GetOnlineListDetails, 0x01020304));
  // Taken a few bytes at a time, across the number fields.
  std::vector<uint8_t> all;
  while (!session->Output().Empty()) {
    Outbox::Piece p[4];
    ASSERT_GT(session->Output().Pieces(p, 4), 0u);
    // At most three bytes a time cannot cover a four-byte number field, so the outbox has to
    // resume in the middle of one.
    const std::size_t n = std::min<std::size_t>(3, p[0].size);
    all.insert(all.end(), p[0].data, p[0].data + n);
    session->Sent(n);
  }
  const std::vector<Message> got = Messages(all);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(0x01020304u, got[0].number);
  EXPECT_EQ(12, got[0].users.at(1).UIN);
  EXPECT_EQ(0x01020304u, got[1].number);
  EXPECT_EQ(before, *kept);
}

TEST_F(SessionTest, AReplyTooLargeForAFrameDropsTheConnection) {
  Greeted(Role::Calls);
  // The dispatcher splits lists, so only a list with a record past the bound would not fit:
  // this answer breaks the bound of a frame instead.
  class Oversized final : public Responder {
  public:
    bool Respond(const Message &, Outbox &out) override {
      Message big = MakeReply(true);
      // The bytes alone fill the largest payload, so together with the rest of the message they
      // exceed it. Add then fails, and Respond hands that failure to the session.
      big.bytes.assign(kMaxPayload, 1);
      return out.Add(big);
    }
  } oversized;
  Session s(oversized, settings, t0);
  const std::vector<uint8_t> hello = Bytes(MakeHello(Role::Calls));
  s.Received(hello.data(), hello.size(), t0);
  // Takes the Welcome out of the way; until it is gone the request below would wait unread.
  s.Sent(s.Output().Size());
  const std::vector<uint8_t> request = Bytes(Request(Op::GetVersion, 1));
  s.Received(request.data(), request.size(), t0);
  EXPECT_EQ(Session::Closed, s.state());
  EXPECT_NE(std::string::npos, s.Why().find("reply too large"));
}

TEST_F(SessionTest, AHangUpServesWhatCameWithItThenEnds) {
  Greeted(Role::Notifications);
  Feed(Subscribe(1, {2}));
  Sent();
  Greeted(Role::Calls);
  std::vector<uint8_t> both = Bytes(Request(Op::SendMessage, 1, {5}, {"one"}));
  const std::vector<uint8_t> second = Bytes(Request(Op::SendMessage, 2, {5}, {"two"}));
  both.insert(both.end(), second.begin(), second.end());
  session->Received(both.data(), both.size(), t0);
  // The second request is still waiting behind the first answer. With the peer gone the session
  // serves it now, without waiting for that answer to be sent.
  session->HungUp();
  EXPECT_EQ((std::vector<std::string>{"5:one", "5:two"}), service.sent);
  EXPECT_EQ(Session::Closed, session->state());
  EXPECT_TRUE(session->Why().empty());
  // Both answers are there for what the transport still takes at once.
  EXPECT_EQ(2u, Messages(Drain()).size());
}

// A filter for Session::Limit: true lets a message be served, false holds it and all that follow
// it. SendMessage stands for the writes that are held.
bool OnlyReads(const Message &m) {
  return m.op == Op::Hello || m.op == Op::GetVersion || m.op == Op::GetDockingState;
}

TEST_F(SessionTest, ALimitServesWhatPassesAndKeepsTheRestInOrderUntilLifted) {
  Greeted(Role::Calls);
  session->Limit(&OnlyReads);
  EXPECT_TRUE(session->Limited());
  Feed(Request(Op::GetVersion, 1));
  ASSERT_EQ(1u, Sent().size());
  // The write stops the connection: the read behind it waits too, and nothing more is read.
  std::vector<uint8_t> three = Bytes(Request(Op::SendMessage, 2, {5}, {"hi"}));
  for (const Message &m : {Request(Op::GetDockingState, 3), Request(Op::GetVersion, 4)}) {
    const std::vector<uint8_t> frame = Bytes(m);
    three.insert(three.end(), frame.begin(), frame.end());
  }
  session->Received(three.data(), three.size(), t0);
  EXPECT_TRUE(session->Deferred());
  EXPECT_FALSE(session->Reading());
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(service.sent.empty());
  // Nothing waits to be timed out meanwhile.
  EXPECT_EQ(Clock::time_point::max(), session->Deadline());
  session->Tick(t0 + 1h);
  EXPECT_EQ(Session::Open, session->state());

  // Lifting the limit resumes with the held write, and the two reads follow as each answer is
  // drained, so replies come in the order 2, 3, 4.
  session->Limit(nullptr);
  EXPECT_FALSE(session->Deferred());
  const std::vector<Message> replies = Sent();
  ASSERT_EQ(3u, replies.size());
  EXPECT_EQ(2u, replies[0].number);
  EXPECT_EQ(3u, replies[1].number);
  EXPECT_EQ((std::vector<int32_t>{1, 2}), replies[1].ints);
  EXPECT_EQ(4u, replies[2].number);
  EXPECT_EQ(std::vector<std::string>{"5:hi"}, service.sent);
  EXPECT_TRUE(session->Reading());
}

TEST_F(SessionTest, ALimitThatPassesEverythingQueuedIsLiftedWithNothingToServe) {
  Greeted(Role::Calls);
  session->Limit(&OnlyReads);
  Feed(Request(Op::GetVersion, 1));
  session->Limit(nullptr);
  EXPECT_FALSE(session->Limited());
  ASSERT_EQ(1u, Sent().size());
  // Unlimited again: a write is served at once.
  Feed(Request(Op::SendMessage, 2, {5}, {"hi"}));
  EXPECT_EQ(std::vector<std::string>{"5:hi"}, service.sent);
}

TEST_F(SessionTest, AGreetingHeldBackIsNotLate) {
  Open();
  // Lets nothing through, not even the greeting. The hour that follows is far past the 10s
  // allowed, yet the session stays open because the greeting did arrive in time.
  session->Limit([](const Message &) { return false; });
  Feed(MakeHello(Role::Calls, 0));
  EXPECT_FALSE(session->Greeted());
  session->Tick(t0 + 1h);
  EXPECT_EQ(Session::Open, session->state());
  session->Limit(nullptr);
  EXPECT_TRUE(session->Greeted());
  EXPECT_EQ(1u, Sent().size());
}

TEST_F(SessionTest, AHangUpBehindALimitEndsTheSessionOnceItIsLifted) {
  Greeted(Role::Calls);
  session->Limit(&OnlyReads);
  std::vector<uint8_t> both = Bytes(Request(Op::GetVersion, 1));
  const std::vector<uint8_t> second = Bytes(Request(Op::SendMessage, 2, {5}, {"last"}));
  both.insert(both.end(), second.begin(), second.end());
  session->Received(both.data(), both.size(), t0);
  // Takes the first reply, so that the write behind it is held by the limit alone and the last
  // drain finds just the write's own reply.
  Sent();
  session->HungUp();
  // The write is not lost with the hang-up: it is served when the limit goes, then it ends.
  EXPECT_EQ(Session::Open, session->state());
  EXPECT_TRUE(service.sent.empty());
  session->Limit(nullptr);
  EXPECT_EQ(std::vector<std::string>{"5:last"}, service.sent);
  EXPECT_EQ(Session::Closed, session->state());
  EXPECT_EQ(1u, Messages(Drain()).size());
}

TEST_F(SessionTest, ASubscriberThatHangsUpIsUnsubscribedAsGone) {
  Greeted(Role::Notifications);
  Feed(Subscribe(1, {2}));
  Sent();
  session->HungUp();
  EXPECT_EQ(std::vector<bool>{true}, service.unsubscribed);
  EXPECT_FALSE(session->Push(Notice(2, ArgKind::Integer, 0, "", 1)));
}

TEST_F(SessionTest, CountsWhatItsPartialFramesHoldInTheServersCount) {
  Greeted(Role::Calls);
  const std::size_t base = partial.load();
  // What a greeted session holds need not be zero, so the test compares against this base instead
  // of assuming an empty count.
  EXPECT_EQ(session->Holding(), base);
  Session other(service, settings, t0);
  std::vector<uint8_t> start = Bytes(MakeHello(Role::Calls));
  // All but the last byte of a greeting leaves the second session with a partial frame to count.
  start.resize(start.size() - 1);
  other.Received(start.data(), start.size(), t0);
  EXPECT_GE(other.Holding(), start.size());
  const std::size_t one = other.Holding();
  EXPECT_EQ(base + one, partial.load());
  const std::vector<uint8_t> frame = Bytes(Request(Op::GetVersion, 1));
  session->Received(frame.data(), 6, t0);
  EXPECT_GE(session->Holding(), 6u);
  EXPECT_EQ(one + session->Holding(), partial.load());
  // Closing gives back this session's share at once, before it is destroyed, and the other
  // session's share stays in the count.
  other.Close("dropped: the most");
  EXPECT_EQ(Session::Closed, other.state());
  EXPECT_EQ("dropped: the most", other.Why());
  EXPECT_EQ(session->Holding(), partial.load());
}

TEST(Outbox, PiecesFollowTheOrderFramesWereAddedIn) {
  Outbox out;
  // The number applies to the frames added after it, kept ones included, until it is set again.
  // This gives 9, 9, 10, 10 below.
  out.Number(9);
  ASSERT_TRUE(out.Add(MakeReply(true, 1)));
  auto kept = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{});
  ASSERT_TRUE(AppendFrame(MakeReply(true, 2), *kept));
  out.Add(kept);
  out.Number(10);
  ASSERT_TRUE(out.Add(MakeReply(true, 3)));
  // Encoded by the caller in place, then numbered.
  std::vector<uint8_t> &tail = out.Tail();
  // The buffer may already hold earlier frames, so this offset marks where the new one starts and
  // tells Appended which bytes to number.
  const std::size_t before = tail.size();
  ASSERT_TRUE(AppendFrame(MakeReply(true, 4), tail));
  out.Appended(before, true);
  std::vector<uint8_t> all;
  Outbox::Piece p[16];
  const std::size_t n = out.Pieces(p, 16);
  for (std::size_t i = 0; i < n; ++i)
    all.insert(all.end(), p[i].data, p[i].data + p[i].size);
  // Pieces is called just once here, so this also shows that sixteen places were enough for all
  // the output.
  EXPECT_EQ(out.Size(), all.size());
  std::vector<int32_t> values;
  std::vector<uint32_t> numbers;
  for (std::size_t at = 0, used = 0; at < all.size(); at += used) {
    Message m;
    ASSERT_EQ(Status::Ok, DecodeFrame(all.data() + at, all.size() - at, m, used));
    values.push_back(m.ints.at(1));
    numbers.push_back(m.number);
  }
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), values);
  EXPECT_EQ((std::vector<uint32_t>{9, 9, 10, 10}), numbers);
  out.Taken(out.Size());
  EXPECT_TRUE(out.Empty());
  EXPECT_EQ(0u, out.Pieces(p, 16));
}

} // namespace
