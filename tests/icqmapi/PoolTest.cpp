// The library's connections for requests: calls from several threads go out side by side,
// each on a connection of its own, never more of them than the library's bound, and a list
// that the client changes is answered anew.
#include "support/ConcurrentServer.h"
#include "support/Sim.h"

#include <ICQAPICalls.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using icqtest::ConcurrentServer;

// The library's kMaxCallConnections.
constexpr int kMaxConnections = 16;

class Pool : public testing::Test {
protected:
  void SetUp() override { icqtest::SetEnvironment("ICQMAPI_SOCKET", Path()); }
  std::string Path() const { return icqtest::SimAddress(dir_); }

  testsupport::TempFolder dir_;
};

} // namespace

// The first connection's answer waits until a call on another connection has been answered:
// calls that took turns on one connection would leave the first call to time out.
TEST_F(Pool, SlowAnswerDoesNotHoldUpAnotherThreadsCall) {
  std::mutex mutex;
  std::condition_variable changed;
  bool firstAsked = false, secondAnswered = false;
  ConcurrentServer server(Path(), [&](int connection) {
    std::unique_lock<std::mutex> lock(mutex);
    if (connection != 0) {
      secondAnswered = true;
      changed.notify_all();
      return 2;
    }
    firstAsked = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return secondAnswered; });
    return 1;
  });

  int first = 0;
  std::thread slow([&] { EXPECT_TRUE(ICQAPICall_GetVersion(&first)); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return firstAsked; }));
  }
  int second = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&second));
  slow.join();
  EXPECT_EQ(1, first);
  EXPECT_EQ(2, second);
  EXPECT_EQ(2, server.Accepted());
}

// More threads than connections, all calling while every answer is slow: each call still
// succeeds, the library never holds more than its bound open, and once the threads are done
// the next calls reuse what is open.
TEST_F(Pool, ConnectionsAreBoundedAndReused) {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  ConcurrentServer server(Path(), [&](int) {
    // Holds each answer until as many calls as connections wait at once, or a moment has
    // passed: the pool is then full.
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(100),
                     [&] { return waiting >= kMaxConnections; });
    --waiting;
    return 5;
  });
  constexpr int kThreads = 2 * kMaxConnections, kCalls = 3;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        int v = 0;
        if (!ICQAPICall_GetVersion(&v) || v != 5) ++failed;
      }
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_LE(server.MostOpenAtOnce(), kMaxConnections);
  EXPECT_GT(server.MostOpenAtOnce(), 1) << "the calls should have gone out side by side";
  const int opened = server.Accepted();
  EXPECT_LE(opened, kMaxConnections);
  int v = 0;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(opened, server.Accepted()) << "an idle connection should have been used again";
}

// icqsim keeps the encoded list until its contacts change; each change shows in the next
// answer, whole, on every connection.
TEST(PoolSimulator, ChangedListIsAnsweredAnew) {
  icqtest::Sim sim;
  ASSERT_TRUE(sim.Listening());
  auto online = [] {
    int count = 0;
    TBSICQAPI_User *users = nullptr;
    std::vector<int> uins;
    if (ICQAPICall_GetOnlineListDetails(&count, &users))
      for (int i = 0; i < count; ++i)
        uins.push_back(users[i].UIN);
    return uins;
  };
  EXPECT_EQ((std::vector<int>{1234, 3456, 4567}), online());
  EXPECT_EQ((std::vector<int>{1234, 3456, 4567}), online());
  sim.Process().Send("offline 3456");
  ASSERT_TRUE(sim.Process().WaitForLine("3456 offline"));
  EXPECT_EQ((std::vector<int>{1234, 4567}), online());
  sim.Process().Send("online 2345");
  ASSERT_TRUE(sim.Process().WaitForLine("2345 online"));
  std::vector<int> fromAnotherThread;
  std::thread([&] { fromAnotherThread = online(); }).join();
  EXPECT_EQ((std::vector<int>{1234, 2345, 4567}), fromAnotherThread);
  sim.Process().Send("user 1234 nickname Renamed");
  ASSERT_TRUE(sim.Process().WaitForLine("1234 nickname: "));
  int count = 0;
  TBSICQAPI_User *users = nullptr;
  ASSERT_TRUE(ICQAPICall_GetOnlineListDetails(&count, &users));
  ASSERT_EQ(3, count);
  EXPECT_STREQ("Renamed", users[0].Nickname);
  TBSICQAPI_Group *groups = nullptr;
  ASSERT_TRUE(ICQAPICall_GetGroupOnlineListDetails(&count, &groups));
  ASSERT_EQ(2, count);
  ASSERT_EQ(2, groups[0].Count);
  EXPECT_STREQ("Renamed", groups[0].Users[0].Nickname);
  EXPECT_EQ(2345, groups[0].Users[1].UIN);
}
