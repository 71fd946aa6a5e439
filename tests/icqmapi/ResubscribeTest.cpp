// A subscription outlives the client's restarts: the library subscribes again by itself,
// and UnRegisterNotify ends that at once, wherever it stands.
#include "support/FakeServer.h"
#include "support/Sim.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using icqproto::Message;
using icqtest::FakeServer;
using icqtest::Sim;
using Clock = std::chrono::steady_clock;

namespace {

BYTE Docking[] = {ICQAPINotify_AppBarStateChange};

std::mutex mutex;
std::condition_variable changed;
std::vector<int> docked;

void ICQAPI_CALL RecordDocking(int32_t value) {
  std::lock_guard<std::mutex> lock(mutex);
  docked.push_back(value);
  changed.notify_all();
}

bool WaitForDocked(std::size_t count) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(10), [&] { return docked.size() >= count; });
}

std::vector<int> Docked() {
  std::lock_guard<std::mutex> lock(mutex);
  return docked;
}

class Resubscribe : public testing::Test {
protected:
  void SetUp() override {
    ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange,
                                       reinterpret_cast<void *>(&RecordDocking));
    std::lock_guard<std::mutex> lock(mutex);
    docked.clear();
  }
  void TearDown() override {
    ICQAPICall_UnRegisterNotify();
    ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange, nullptr);
  }

  // Subscribes to docking on sim and sees one notification through, then kills sim.
  void SubscribeAndKill(Sim &sim) {
    ASSERT_TRUE(sim.Listening());
    ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 1, Docking));
    ASSERT_TRUE(sim.Process().WaitForLine("notifications on: 2 (version 3)"));
    sim.Process().Send("dock 1");
    ASSERT_TRUE(WaitForDocked(1));
    icqtest::Kill(sim.Process());
  }
};

} // namespace

TEST_F(Resubscribe, RestartedClientGetsTheSubscriptionBackUnasked) {
  Sim sim;
  SubscribeAndKill(sim);
  ASSERT_FALSE(HasFatalFailure());

  // Meanwhile calls fail at once, as with no client at all.
  int v = -1;
  auto start = Clock::now();
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(-1, v);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));

  sim.Start();
  ASSERT_TRUE(sim.Listening());
  EXPECT_TRUE(sim.Process().WaitForLine("notifications on: 2 (version 3)"));
  sim.Process().Send("dock 5");
  ASSERT_TRUE(WaitForDocked(2));
  EXPECT_EQ((std::vector<int>{1, 5}), Docked());
}

TEST_F(Resubscribe, ClientThatRefusesIsAskedAgain) {
  Sim sim(R"({"version": 3})");
  SubscribeAndKill(sim);
  ASSERT_FALSE(HasFatalFailure());

  // The same icqsim again, but refusing subscriptions until told otherwise.
  std::ofstream(sim.Dir().File("scenario.json")) << R"({"version": 3, "fail": ["RegisterNotify"]})";
  sim.Start();
  ASSERT_TRUE(sim.Listening());
  ASSERT_TRUE(sim.Process().WaitForLine("RegisterNotify: failing as asked"));
  ASSERT_TRUE(sim.Process().WaitForLine("RegisterNotify: failing as asked"));
  sim.Process().Send("fail RegisterNotify off");
  EXPECT_TRUE(sim.Process().WaitForLine("notifications on: 2 (version 3)"));
  sim.Process().Send("dock 6");
  ASSERT_TRUE(WaitForDocked(2));
  EXPECT_EQ((std::vector<int>{1, 6}), Docked());
}

namespace {

// Where the library's retrying stands when UnRegisterNotify comes: a client that stands in
// for the restarted one behaves so that the library is caught there.
struct Standing {
  const char *name;
  FakeServer::Script script;
  // Connections to wait for before unsubscribing.
  int connections;
};

void PrintTo(const Standing &s, std::ostream *os) {
  *os << s.name;
}

class UnRegisterDuringRetry : public Resubscribe, public testing::WithParamInterface<Standing> {};

} // namespace

TEST_P(UnRegisterDuringRetry, ReturnsPromptlyAndNothingComesAfter) {
  Sim sim;
  SubscribeAndKill(sim);
  ASSERT_FALSE(HasFatalFailure());
  // The killed icqsim's socket file is in the way of the stand-in.
  icqtest::RemoveLeftover(sim.SocketPath());
  {
    FakeServer standIn(sim.SocketPath(), GetParam().script);
    auto until = Clock::now() + std::chrono::seconds(10);
    while (standIn.Connections() < GetParam().connections && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(standIn.Connections(), GetParam().connections);

    // Well inside both the longest pause between tries and a try's own time limit.
    auto start = Clock::now();
    ICQAPICall_UnRegisterNotify();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  }

  sim.Start();
  ASSERT_TRUE(sim.Listening());
  // Nothing announces a try that does not happen: wait past the longest pause between tries.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  sim.Process().Send("dock 7");
  EXPECT_TRUE(sim.Process().WaitForLine("docking 7: notify 2 to 0 subscribers"));
  for (const std::string &line : sim.Process().Lines())
    EXPECT_EQ(std::string::npos, line.find("notifications on")) << line;
  EXPECT_EQ(std::vector<int>{1}, Docked());
}

INSTANTIATE_TEST_SUITE_P(
    Resubscribe, UnRegisterDuringRetry,
    testing::Values(
        // Five refusals take the pause between tries well past the bound below.
        Standing{"WaitingToTryAgain",
                 [](int fd) {
                   Message subscribe;
                   if (FakeServer::Greet(fd) && FakeServer::ReadMessage(fd, subscribe))
                     FakeServer::WriteMessage(fd, icqproto::MakeReply(false));
                 },
                 5},
        // A client that takes the connection but never answers the Hello.
        Standing{"WaitingForASlowClient", [](int fd) { FakeServer::WaitForHangUp(fd); }, 1}),
    [](const testing::TestParamInfo<Standing> &info) { return std::string(info.param.name); });
