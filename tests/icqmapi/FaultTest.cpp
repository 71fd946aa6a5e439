// The library against no client and against peers that misbehave: every call fails in
// bounded time, writes nothing, and the next call to a sound client works.
#include "support/Calls.h"
#include "support/FakeServer.h"
#include "support/SimProcess.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#include <chrono>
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

class Fault : public testing::Test {
protected:
  void SetUp() override { setenv("ICQMAPI_SOCKET", dir_.File("api.sock").c_str(), 1); }
  std::string Path() const { return dir_.File("api.sock"); }
  icqtest::TempDir dir_;
};

// Answers every call on the connection with a reply that reports success and carries value.
void ServeVersion(int fd, int32_t value) {
  if (!FakeServer::Greet(fd)) return;
  Message request;
  while (FakeServer::ReadMessage(fd, request))
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true, value));
}

std::vector<uint8_t> Header(uint32_t length) {
  return {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
}

} // namespace

TEST_F(Fault, WithoutClientEveryCallFailsAtOnceAndWritesNothing) {
  for (int round = 0; round < 2; ++round) {
    for (const CallCase &c : EveryCall()) {
      auto start = Clock::now();
      EXPECT_TRUE(c.failsAndWritesNothing()) << c.name;
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << c.name;
    }
  }
}

TEST_F(Fault, ClientStartedLaterIsFoundByTheNextCall) {
  int v = 0;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  FakeServer server(Path(), [](int fd) { ServeVersion(fd, 42); });
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(42, v);
}

TEST_F(Fault, EnvironmentIsReadAtEachConnection) {
  FakeServer first(Path(), [](int fd) { ServeVersion(fd, 1); });
  std::string other = dir_.File("other.sock");
  FakeServer second(other, [](int fd) { ServeVersion(fd, 2); });
  int v = 0;
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(1, v);
  setenv("ICQMAPI_SOCKET", other.c_str(), 1);
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(2, v);
}

struct BadPeer {
  const char *name;
  // Runs after the request was read (or, for the handshake cases, instead of the greeting).
  std::function<void(int fd)> misbehave;
  bool greets;
};

void PrintTo(const BadPeer &p, std::ostream *os) {
  *os << p.name;
}

class MisbehavingPeer : public Fault, public testing::WithParamInterface<BadPeer> {};

TEST_P(MisbehavingPeer, CallFailsWritesNothingAndTheNextConnectionWorks) {
  const BadPeer &bad = GetParam();
  int connection = 0;
  FakeServer server(Path(), [&](int fd) {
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
  int v = -7;
  auto start = Clock::now();
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(-7, v);
  // The bound of one call, with room for a loaded machine.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(9, v);
}

INSTANTIATE_TEST_SUITE_P(
    Fault, MisbehavingPeer,
    testing::Values(
        BadPeer{"ClosesDuringTheCall", [](int) {}, true},
        BadPeer{"NeverAnswers", [](int fd) { FakeServer::WaitForHangUp(fd); }, true},
        BadPeer{"SendsAnUnknownMessage",
                [](int fd) {
                  FakeServer::WriteBytes(fd, {2, 0, 0, 0, 0xee, 0});
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"SendsATruncatedFrame",
                [](int fd) {
                  std::vector<uint8_t> frame = Header(100);
                  frame.insert(frame.end(), 10, 0);
                  FakeServer::WriteBytes(fd, frame);
                },
                true},
        BadPeer{"SendsAnOversizedFrame",
                [](int fd) {
                  FakeServer::WriteBytes(fd, Header(icqproto::kMaxPayload + 1));
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"AnswersWithAnotherMessage",
                [](int fd) {
                  FakeServer::WriteMessage(fd, icqproto::MakeWelcome(true));
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"ReportsSuccessWithoutTheValue",
                [](int fd) {
                  FakeServer::WriteMessage(fd, icqproto::MakeReply(true));
                  FakeServer::WaitForHangUp(fd);
                },
                true},
        BadPeer{"RefusesTheHandshake",
                [](int fd) { FakeServer::WriteMessage(fd, icqproto::MakeWelcome(false)); }, false},
        BadPeer{"GreetsWithAnotherMagic",
                [](int fd) {
                  Message w = icqproto::MakeWelcome(true);
                  w.ints[0] = 0x0badf00d;
                  FakeServer::WriteMessage(fd, w);
                  FakeServer::WaitForHangUp(fd);
                },
                false},
        BadPeer{"GreetsWithGarbage",
                [](int fd) {
                  FakeServer::WriteBytes(fd, {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2'});
                },
                false}),
    [](const testing::TestParamInfo<BadPeer> &info) { return std::string(info.param.name); });

TEST_F(Fault, ReplyOfTheWrongShapeForTheCallWritesNothing) {
  // A reply that carries no user record though success is reported.
  FakeServer server(Path(), [](int fd) {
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

std::atomic<int> notified{0};
void ICQAPI_CALL CountNotification(int32_t) {
  ++notified;
}

} // namespace

TEST_F(Fault, MalformedNotificationEndsItsConnectionQuietly) {
  std::atomic<bool> garbageSent{false};
  int connection = 0;
  FakeServer server(Path(), [&](int fd) {
    if (connection++ > 0) {
      // The library subscribes again on a new connection; this one it is refused.
      Message hello;
      if (FakeServer::ReadMessage(fd, hello))
        FakeServer::WriteMessage(fd, icqproto::MakeWelcome(false));
      return;
    }
    Message subscribe;
    if (!FakeServer::Greet(fd) || !FakeServer::ReadMessage(fd, subscribe)) return;
    FakeServer::WriteMessage(fd, icqproto::MakeReply(true));
    Message good;
    good.op = Op::Notify;
    good.ints = {0, 0, 5};
    FakeServer::WriteMessage(fd, good);
    FakeServer::WriteBytes(fd, {3, 0, 0, 0, 0xff, 0xff, 0xff});
    FakeServer::WriteMessage(fd, good);
    garbageSent = true;
    FakeServer::WaitForHangUp(fd);
  });
  notified = 0;
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_OnlineListChange,
                                     reinterpret_cast<void *>(&CountNotification));
  BYTE numbers[] = {ICQAPINotify_OnlineListChange};
  ASSERT_TRUE(ICQAPICall_RegisterNotify(1, 1, numbers));
  auto until = Clock::now() + std::chrono::seconds(10);
  while ((notified.load() < 1 || server.Connections() < 2) && Clock::now() < until)
    std::this_thread::yield();
  EXPECT_GE(server.Connections(), 2) << "the connection that carried garbage is given up";
  // UnRegisterNotify joins the reader; the notification behind the garbage never arrives.
  ICQAPICall_UnRegisterNotify();
  EXPECT_TRUE(garbageSent);
  EXPECT_EQ(1, notified.load());
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_OnlineListChange, nullptr);
}
