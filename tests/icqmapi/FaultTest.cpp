// The library against no client and against peers that misbehave: every call fails in
// bounded time, writes nothing, and the next call to a sound client works.
#include "support/Calls.h"
#include "support/Environment.h"
#include "support/FakeServer.h"

#include <testsupport/TempFolder.h>

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

using icqproto::Message;
using icqproto::Op;
using icqtest::CallCase;
using icqtest::EveryCall;
using icqtest::FakeServer;
using Clock = std::chrono::steady_clock;

namespace {

// Gives a test its own temporary folder, and so its own socket address, and points the library
// there before the test body runs. A server built on Path() is the one the calls then reach. The
// variable stays set afterwards; the next test's SetUp replaces it.
class Fault : public testing::Test {
protected:
  void SetUp() override { icqtest::SetEnvironment("ICQMAPI_SOCKET", icqtest::SimAddress(dir_)); }
  std::string Path() const { return icqtest::SimAddress(dir_); }
  testsupport::TempFolder dir_;
};

// Answers every call on the connection with a reply that reports success and carries value.
void ServeVersion(int fd, int32_t value) {
  // A peer that hangs up ends either the greeting or the loop, so the handler returns by itself
  // once the library drops the connection.
  if (!FakeServer::Greet(fd)) return;
  Message request;
  while (FakeServer::ReadMessage(fd, request))
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true, value));
}

// The length that stands before a payload, lowest byte first and not counting its own four bytes:
// 100 gives 100, 0, 0, 0, and 300 gives 44, 1, 0, 0.
std::vector<uint8_t> Header(uint32_t length) {
  return {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
}

} // namespace

TEST_F(Fault, WithoutClientEveryCallFailsAtOnceAndWritesNothing) {
  // The second round repeats the calls after all of them have failed once, so a failure that
  // leaves something behind shows up there.
  for (int round = 0; round < 2; ++round) {
    for (const CallCase &c : EveryCall()) {
      auto start = Clock::now();
      EXPECT_TRUE(c.failsAndWritesNothing()) << c.name;
      // Half a second is far below the time a call may wait for an answer, so a missing client has
      // to be noticed while connecting and not by a timeout.
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << c.name;
    }
  }
}

TEST_F(Fault, ClientStartedLaterIsFoundByTheNextCall) {
  int v = 0;
  // This call fails before the server exists. The next one must try the address again instead of
  // remembering the failure.
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  FakeServer server(Path(), [](int fd) { ServeVersion(fd, 42); });
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(42, v);
}

TEST_F(Fault, EnvironmentIsReadAtEachConnection) {
  // Both servers stay up for the whole test, so the first connection is still usable when the
  // variable changes. The values 1 and 2 tell which server answered, and the second call must
  // leave the first server for the new address.
  FakeServer first(Path(), [](int fd) { ServeVersion(fd, 1); });
  std::string other = icqtest::SimAddress(dir_, "other.sock");
  FakeServer second(other, [](int fd) { ServeVersion(fd, 2); });
  int v = 0;
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(1, v);
  icqtest::SetEnvironment("ICQMAPI_SOCKET", other);
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(2, v);
}

struct BadPeer {
  const char *name;
  // Runs after the request was read (or, for the handshake cases, instead of the greeting).
  std::function<void(int fd)> misbehave;
  // True: the handshake is done and one request read before misbehave runs. False: the hello alone
  // has been read, and misbehave acts where the welcome belongs.
  bool greets;
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages, instead
// of the raw bytes of the struct.
void PrintTo(const BadPeer &p, std::ostream *os) {
  *os << p.name;
}

// Fault already derives from testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second testing::Test base.
class MisbehavingPeer : public Fault, public testing::WithParamInterface<BadPeer> {};

TEST_P(MisbehavingPeer, CallFailsWritesNothingAndTheNextConnectionWorks) {
  const BadPeer &bad = GetParam();
  // Declared before the server, whose handler holds it by reference, so that it is destroyed after
  // the server.
  int connection = 0;
  FakeServer server(Path(), [&](int fd) {
    // The first connection misbehaves and later ones are sound. The second call below can
    // therefore get its 9 only if the library has given up the first connection.
    if (connection++ > 0) return ServeVersion(fd, 9);
    if (bad.greets) {
      Message request;
      if (!FakeServer::Greet(fd) || !FakeServer::ReadMessage(fd, request)) return;
    } else {
      Message hello;
      if (!FakeServer::ReadMessage(fd, hello)) return;
    }
    bad.misbehave(fd);
  });
  // A sentinel that no peer here sends: if the failing call touches its out-argument, the -7 is
  // gone.
  int v = -7;
  auto start = Clock::now();
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(-7, v);
  // The bound of one call, with room for a loaded machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(9, v);
}

// Cases that end in WaitForHangUp keep the connection open, so the library has to fail because of
// what it read, or because its time ran out. In the others the handler returns, and the library
// meets the end of the stream.
INSTANTIATE_TEST_SUITE_P(
    Fault, MisbehavingPeer,
    testing::Values(
        BadPeer{"ClosesDuringTheCall", [](int) {}, true},
        BadPeer{"NeverAnswers", [](int fd) { FakeServer::WaitForHangUp(fd); }, true},
        BadPeer{"SendsAnUnknownMessage",
                [](int fd) {
                  // The frame itself is well formed: length 2, then two bytes of payload. What is
                  // wrong is the first payload byte, the op, which is 0xee.
                  FakeServer::WriteBytes(fd, {2, 0, 0, 0, 0xee, 0});
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"SendsATruncatedFrame",
                [](int fd) {
                  // The header promises 100 bytes and 10 follow before the handler returns, so the
                  // stream ends 90 bytes short, inside the frame.
                  std::vector<uint8_t> frame = Header(100);
                  frame.insert(frame.end(), 10, 0);
                  FakeServer::WriteBytes(fd, frame);
                },
                true},
        BadPeer{"SendsAnOversizedFrame",
                [](int fd) {
                  // One more than the largest payload allowed, and no payload behind it: the
                  // header is all the library gets to judge by.
                  FakeServer::WriteBytes(fd, Header(icqproto::kMaxPayload + 1));
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"AnswersWithAnotherMessage",
                [](int fd) {
                  FakeServer::WriteMessage(fd, icqtest::MakeWelcome(true));
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"ReportsSuccessWithoutTheValue",
                [](int fd) {
                  // A reply's first integer is its result and the value comes second. This one
                  // says success and stops there, so GetVersion has nothing to hand out.
                  FakeServer::WriteMessage(fd, icqproto::MakeReply(true));
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"AnswersWithAnotherRequestsNumber",
                [](int fd) {
                  // Result and value are what the call expects, and the number alone is off by
                  // one. A library that did not compare numbers would return 9 here.
                  Message reply = icqproto::MakeReply(true, 9);
                  reply.number = icqtest::lastRequestNumber + 1;
                  FakeServer::WriteMessage(fd, reply);
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"AnswersWithNumberZero",
                [](int fd) {
                  // Encoded and written as plain bytes, so that the frame goes out with the number
                  // MakeReply left in it and not with the request's.
                  std::vector<uint8_t> frame = icqproto::EncodeFrame(icqproto::MakeReply(true, 9));
                  FakeServer::WriteBytes(fd, frame);
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"GreetsAsAServerOfVersionOne",
                [](int fd) {
                  Message w;
                  w.op = Op::Welcome;
                  w.ints = {icqproto::kMagic, 1, 1};
                  FakeServer::WriteMessage(fd, w);
                  FakeServer::WaitForHangUp(fd);
                },
                false},
        BadPeer{"PicksAVersionNotOffered",
                [](int fd) {
                  // A sound welcome except for its second integer, the version, which is one above
                  // the highest the library knows.
                  Message w = icqtest::MakeWelcome(true);
                  w.ints[1] = icqproto::kVersion + 1;
                  FakeServer::WriteMessage(fd, w);
                  FakeServer::WaitForHangUp(fd);
                },
                false},
        BadPeer{"RefusesTheHandshake",
                [](int fd) { FakeServer::WriteMessage(fd, icqtest::MakeWelcome(false)); }, false},
        BadPeer{"GreetsWithAnotherMagic",
                [](int fd) {
                  Message w = icqtest::MakeWelcome(true);
                  w.ints[0] = 0x0badf00d;
                  FakeServer::WriteMessage(fd, w);
                  FakeServer::WaitForHangUp(fd);
                },
                false},
        BadPeer{"GreetsWithGarbage",
                [](int fd) {
                  // Taken as a header, the first four bytes give the length 0x50545448, about 1.3
                  // billion, so the text is refused as a frame before any of it could be read as a
                  // welcome.
                  FakeServer::WriteBytes(fd, {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2'});
                },
                false}),
    [](const testing::TestParamInfo<BadPeer> &info) { return std::string(info.param.name); });

// A reply sent between calls, unasked, carries the number of the call before: the next call
// reads it, fails and drops the connection; the one after works on a new connection.
TEST_F(Fault, ReplySentBetweenCallsFailsTheNextCallOnly) {
  int connection = 0;
  FakeServer server(Path(), [&](int fd) {
    if (connection++ > 0) return ServeVersion(fd, 9);
    Message request;
    if (!FakeServer::Greet(fd) || !FakeServer::ReadMessage(fd, request)) return;
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true, 9));
    // Later, so that the call has taken its reply alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The value 8 differs from the 9 before it, so a call that took this stray reply for its own
    // answer would show it in v.
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true, 8));
    FakeServer::WaitForHangUp(fd);
  });
  int v = -7;
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(9, v);
  // The stray reply arrives before the next call, as it would between two calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The call before left 9 in v; the sentinel is set again so that a write by the failing call can
  // be seen.
  v = -7;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(-7, v);
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(9, v);
  // One connection up to the failure and one after it. A third would mean that the library had
  // reconnected more often than needed.
  EXPECT_EQ(2, server.Connections());
}

// A pooled connection whose server goes just as the next request reaches it, reading it and
// answering nothing: a request that changes nothing is asked once more on a new connection;
// one that acts is not, since the server that went may have done it, and the call fails.
TEST_F(Fault, ServerGoneAsTheRequestArrivesIsAskedAgainOnlyWhenThatChangesNothing) {
  for (const bool acts : {false, true}) {
    // Atomic, since the handlers count on the server's side while the test reads messages on its
    // own thread.
    std::atomic<int> connection{0};
    std::atomic<int> messages{0};
    FakeServer server(Path(), [&](int fd) {
      // Taken once, because the shared counter moves on when the next connection comes, while this
      // handler still has to know that it is the first.
      const int n = connection++;
      Message request;
      if (!FakeServer::Greet(fd)) return;
      // On the first connection the opening GetVersion is read with answered at 0 and gets its
      // reply. The next request is read with answered at 1, and the handler returns without a
      // word. Later connections answer all they read.
      for (int answered = 0; FakeServer::ReadMessage(fd, request); ++answered) {
        // Counted before the handler may leave, so that the message the server took without
        // answering is included.
        if (request.op == Op::SendMessage) ++messages;
        // The first connection answers its first request, and goes with the second.
        if (n == 0 && answered == 1) return;
        // SendMessage gets a plain success. If the library sent it again on the second connection,
        // the call would succeed and messages would reach 2, and both checks below would fail.
        FakeServer::WriteMessage(fd, request.op == Op::GetVersion ? icqproto::MakeReply(true, 9)
                                                                  : icqproto::MakeReply(true));
      }
    });
    int v = -7;
    ASSERT_TRUE(ICQAPICall_GetVersion(&v));
    if (acts) {
      EXPECT_FALSE(ICQAPICall_SendMessage(1234, "once"));
      EXPECT_EQ(1, messages.load()) << "sent once, never again";
    } else {
      v = -7;
      EXPECT_TRUE(ICQAPICall_GetVersion(&v));
      EXPECT_EQ(9, v);
    }
    // Either way the next call finds a sound connection.
    EXPECT_TRUE(ICQAPICall_GetVersion(&v));
    // Two in both rounds, for different reasons. GetVersion opens the second connection itself
    // when it asks again, and the last call reuses it; after the failed SendMessage it is the last
    // call that opens it.
    EXPECT_EQ(2, server.Connections()) << (acts ? "SendMessage" : "GetVersion");
  }
}

TEST_F(Fault, ReplyOfTheWrongShapeForTheCallWritesNothing) {
  // A reply that carries no user record though success is reported.
  FakeServer server(Path(), [](int fd) {
    // The same bare success answers both requests below. It is a valid reply, but it has neither
    // the user record nor the settings they need, so the fault is found only when the call looks
    // for its data.
    if (!FakeServer::Greet(fd)) return;
    Message request;
    while (FakeServer::ReadMessage(fd, request))
      FakeServer::WriteMessage(fd, icqproto::MakeReply(true));
  });
  TBSICQAPI_User *owner = nullptr;
  EXPECT_FALSE(ICQAPICall_GetFullOwnerData(&owner, 1));
  EXPECT_EQ(nullptr, owner);
  TBSICQAPI_FireWallData data{};
  EXPECT_FALSE(ICQAPICall_GetFirewallSettings(&data));
  EXPECT_EQ(0, data.Data[0]);
}

namespace {

// At namespace scope because the callback is a plain function with no argument to carry a context,
// and atomic because the library's reader calls it while the test polls.
std::atomic<int> notified{0};
// The function is handed over as a void pointer, so the compiler cannot check it: the calling
// convention and the parameter have to match what the library calls.
void ICQAPI_CALL CountNotification(int32_t) {
  ++notified;
}

} // namespace

TEST_F(Fault, MalformedNotificationEndsItsConnectionQuietly) {
  std::atomic<bool> garbageSent{false};
  int connection = 0;
  FakeServer server(Path(), [&](int fd) {
    // Refusing the later connections keeps further notifications from arriving, so the final count
    // comes from the first connection alone.
    if (connection++ > 0) {
      // The library subscribes again on a new connection; this one it is refused.
      Message hello;
      if (FakeServer::ReadMessage(fd, hello))
        FakeServer::WriteMessage(fd, icqtest::MakeWelcome(false));
      return;
    }
    Message subscribe;
    if (!FakeServer::Greet(fd) || !FakeServer::ReadMessage(fd, subscribe)) return;
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true));
    Message good;
    good.op = Op::Notify;
    good.ints = {0, 0, 5};
    FakeServer::WriteMessage(fd, good);
    // Length 3 and three bytes of 0xff: a frame that can be read whole but holds no valid message.
    FakeServer::WriteBytes(fd, {3, 0, 0, 0, 0xff, 0xff, 0xff});
    // If the reader skipped the bad frame and went on, this notification would raise the count to
    // 2.
    FakeServer::WriteMessage(fd, good);
    garbageSent = true;
    FakeServer::WaitForHangUp(fd);
  });
  notified = 0;
  // Set before RegisterNotify, because the server sends the first notification right behind its
  // reply and the function must be in place by then.
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_OnlineListChange,
                                     reinterpret_cast<void *>(&CountNotification));
  BYTE numbers[] = {ICQAPINotify_OnlineListChange};
  ASSERT_TRUE(ICQAPICall_RegisterNotify(1, 1, numbers));
  auto until = Clock::now() + std::chrono::seconds(10);
  // Waits for both signs, the good notification and the library's second connection, which shows
  // that the first was given up. The deadline turns a missing sign into a failed check instead of
  // a hang.
  while ((notified.load() < 1 || server.Connections() < 2) && Clock::now() < until)
    std::this_thread::yield();
  EXPECT_GE(server.Connections(), 2) << "the connection that carried garbage is given up";
  // UnRegisterNotify joins the reader; the notification behind the garbage never arrives.
  ICQAPICall_UnRegisterNotify();
  EXPECT_TRUE(garbageSent);
  EXPECT_EQ(1, notified.load());
  // The function is registered for the whole process, so it is taken out again before other tests
  // run.
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_OnlineListChange, nullptr);
}

namespace {

// An online list of count users, UINs from 100 on, as icqsim would send it in answer to the
// request read last.
std::vector<uint8_t> OnlineList(int count) {
  // The number is filled in by hand because the frame is encoded directly. Call this only after
  // the request has been read, or it carries the number of an older one. UIN, nickname and Value4
  // all depend on the index, so a record that lands in the wrong place is noticed.
  Message reply = icqproto::MakeReply(true);
  reply.number = icqtest::lastRequestNumber;
  for (int i = 0; i < count; ++i) {
    TBSICQAPI_User u{};
    u.UIN = 100 + i;
    std::snprintf(u.Nickname, sizeof(u.Nickname), "nick%d", i);
    u.Value4 = -i;
    reply.users.push_back(u);
  }
  return icqproto::EncodeFrame(reply);
}

// Where the user count stands in an online list's frame: after the header, op, number, int
// count, the result and the text count.
constexpr std::size_t kUserCountAt = 4 + 1 + 4 + 1 + 4 + 1;

// Overwrites four bytes in place, lowest first; at + 4 must not pass the end. With kUserCountAt,
// which is 15, and 21, bytes 15 to 18 become 21, 0, 0, 0.
void PutU32(std::vector<uint8_t> &bytes, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct BadList {
  const char *name;
  // A function rather than finished bytes, since OnlineList needs the request's number, which is
  // known only once the server has read the request.
  std::function<std::vector<uint8_t>()> bytes; // written in one piece, then the peer waits
};

void PrintTo(const BadList &b, std::ostream *os) {
  *os << b.name;
}

class MalformedOnlineList : public Fault, public testing::WithParamInterface<BadList> {};

} // namespace

// The records of a list are read straight into the array handed out; whatever is wrong
// around or inside them still fails the call, leaves the out-arguments alone and drops the
// connection.
TEST_P(MalformedOnlineList, FailsTheCallAndTheNextConnectionWorks) {
  int connection = 0;
  FakeServer server(Path(), [&](int fd) {
    if (!FakeServer::Greet(fd)) return;
    Message request;
    // Counted after the greeting. The first connection gets the malformed bytes, and later ones a
    // sound list of three.
    if (connection++ > 0) {
      while (FakeServer::ReadMessage(fd, request))
        FakeServer::WriteBytes(fd, OnlineList(3));
      return;
    }
    if (!FakeServer::ReadMessage(fd, request)) return;
    FakeServer::WriteBytes(fd, GetParam().bytes());
    FakeServer::WaitForHangUp(fd);
  });
  int count = -7;
  TBSICQAPI_User *users = nullptr;
  auto start = Clock::now();
  EXPECT_FALSE(ICQAPICall_GetOnlineListDetails(&count, &users));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
  EXPECT_EQ(-7, count);
  EXPECT_EQ(nullptr, users);
  ASSERT_TRUE(ICQAPICall_GetOnlineListDetails(&count, &users));
  ASSERT_EQ(3, count);
  // The last record of three, UIN 100 + 2, shows that the list is complete and in order on the new
  // connection.
  EXPECT_EQ(102, users[2].UIN);
  EXPECT_STREQ("nick2", users[2].Nickname);
  EXPECT_EQ(2, server.Connections());
}

INSTANTIATE_TEST_SUITE_P(Fault, MalformedOnlineList,
                         testing::Values(BadList{"CountBeyondThePayload",
                                                 [] {
                                                   // Twenty records under a count of 21: the payload
                                                   // ends where the last one should begin.
                                                   auto b = OnlineList(20);
                                                   PutU32(b, kUserCountAt, 21);
                                                   return b;
                                                 }},
                                         BadList{"CountShortOfTheRecords",
                                                 [] {
                                                   auto b = OnlineList(20);
                                                   // One record more than the count says, so its bytes
                                                   // stand where the fields after the users are
                                                   // expected.
                                                   PutU32(b, kUserCountAt, 19);
                                                   return b;
                                                 }},
                                         BadList{"CountOfAHugeList",
                                                 [] {
                                                   // The largest positive 32-bit count, with two
                                                   // records behind it. It has to be held against the
                                                   // payload's length before an array is sized by it.
                                                   auto b = OnlineList(2);
                                                   PutU32(b, kUserCountAt, 0x7fffffff);
                                                   return b;
                                                 }},
                                         BadList{"BytesAfterTheRecords",
                                                 [] {
                                                   auto b = OnlineList(20);
                                                   b.push_back(0);
                                                   // The header is raised to match, less its own four
                                                   // bytes, so that the extra byte belongs to this
                                                   // frame. Otherwise it would pass for the start of
                                                   // another one.
                                                   PutU32(b, 0,
                                                          static_cast<uint32_t>(b.size() - 4));
                                                   return b;
                                                 }},
                                         BadList{"TextBeforeTheRecords",
                                                 [] {
                                                   auto b = OnlineList(20);
                                                   // The byte just before the user count is the text
                                                   // count. Set to 1 with no text added, it makes the
                                                   // bytes of the user count read as the start of a
                                                   // text.
                                                   b[kUserCountAt - 1] = 1;
                                                   return b;
                                                 }},
                                         BadList{"GroupsAfterTheRecords",
                                                 [] {
                                                   Message reply = icqproto::MakeReply(true);
                                                   reply.users.resize(4);
                                                   reply.groups.resize(1);
                                                   return icqproto::EncodeFrame(reply);
                                                 }},
                                         BadList{"SecondAnswerInTheSameWrite",
                                                 [] {
                                                   // Both frames are sound and carry the same number.
                                                   // What is wrong is that a second one follows, since
                                                   // one request has one answer.
                                                   auto b = OnlineList(20);
                                                   auto again = OnlineList(1);
                                                   b.insert(b.end(), again.begin(), again.end());
                                                   return b;
                                                 }},
                                         BadList{"PayloadOfOneByte",
                                                 [] {
                                                   // The payload is a single op byte; it ends before
                                                   // the number that must follow.
                                                   return std::vector<uint8_t>{1, 0, 0, 0, 3};
                                                 }},
                                         BadList{"EndsInsideTheRecords",
                                                 [] {
                                                   // The header still states the full length, and the
                                                   // peer keeps the connection open after the cut. The
                                                   // library waits for 1000 bytes that never come, and
                                                   // its time limit has to end the call.
                                                   auto b = OnlineList(200);
                                                   b.resize(b.size() - 1000);
                                                   return b;
                                                 }}),
                         [](const testing::TestParamInfo<BadList> &info) {
                           // GoogleTest wants names that are unique and made of letters and
                           // digits, so the name of a new case must keep to that.
                           return std::string(info.param.name);
                         });

// A list that comes in pieces of every size, each written on its own, arrives whole: records
// are taken partly from what one read brought and partly from the socket.
TEST_F(Fault, OnlineListInSmallPiecesArrivesWhole) {
  constexpr int kUsers = 300;
  FakeServer server(Path(), [&](int fd) {
    if (!FakeServer::Greet(fd)) return;
    Message request;
    while (FakeServer::ReadMessage(fd, request)) {
      std::vector<uint8_t> b = OnlineList(kUsers);
      // The pieces grow as 1, 4, 13, 40, 121 and so on, starting at offsets 0, 1, 5, 18, 58. The
      // first cuts the header itself, and later ones fall inside records. The old size is added to
      // at before piece grows, so no byte is skipped or sent twice; min shortens the last piece.
      for (std::size_t at = 0, piece = 1; at < b.size(); at += piece, piece = piece * 3 + 1) {
        std::size_t end = std::min(b.size(), at + piece);
        FakeServer::WriteBytes(fd, std::vector<uint8_t>(b.begin() + at, b.begin() + end));
      }
    }
  });
  // The second round shows that the first list was taken to its last byte: anything left over
  // would be read as the start of the next answer.
  for (int round = 0; round < 2; ++round) {
    int count = 0;
    TBSICQAPI_User *users = nullptr;
    ASSERT_TRUE(ICQAPICall_GetOnlineListDetails(&count, &users));
    ASSERT_EQ(kUsers, count);
    for (int i = 0; i < kUsers; ++i) {
      // ASSERT stops at the first wrong record; a list that slipped out of step would otherwise
      // report hundreds.
      ASSERT_EQ(100 + i, users[i].UIN) << i;
      ASSERT_EQ(-i, users[i].Value4) << i;
      ASSERT_EQ("nick" + std::to_string(i), users[i].Nickname) << i;
    }
  }
}
