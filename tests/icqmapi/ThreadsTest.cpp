// Eight threads calling at once while notifications flow, and a handler that calls back into
// the API. Meant to run clean under ThreadSanitizer as well.
#include "support/Sim.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Mixes three flows against one icqsim: eight threads make calls, the test pushes docking values
// through the console, and the handler makes calls of its own before it appends the value to
// docked under the mutex. Threads and handler only count their failures in atomics; the test
// checks these once the callers are joined, all values are in and the subscription has ended.
std::mutex mutex;
std::condition_variable changed;
std::vector<int> docked;
std::atomic<int> callbackFailures{0};

// Calls back into the API from the library's thread, as a component's handler may.
void ICQAPI_CALL OnDocking(int32_t value) {
  int state = -1;
  if (!ICQAPICall_GetDockingState(&state)) ++callbackFailures;
  int count = 0;
  TBSICQAPI_User *users = nullptr;
  // The Sim is started without a scenario, so the three users expected here and below are those of
  // its built-in demo.
  if (!ICQAPICall_GetOnlineListDetails(&count, &users) || count != 3) ++callbackFailures;
  std::lock_guard<std::mutex> lock(mutex);
  docked.push_back(value);
  changed.notify_all();
}

} // namespace

TEST(Threads, EightCallersWhileNotificationsFlow) {
  icqtest::Sim sim;
  ASSERT_TRUE(sim.Listening());
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange,
                                     reinterpret_cast<void *>(&OnDocking));
  BYTE numbers[] = {ICQAPINotify_AppBarStateChange};
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 1, numbers));

  constexpr int kThreads = 8, kCalls = 150, kNotifications = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it; the counter can be shared by reference because it
    // outlives the threads, which are joined below.
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        int version = 0;
        if (!ICQAPICall_GetVersion(&version) || version != 3) ++wrong;
        int count = 0;
        TBSICQAPI_User *users = nullptr;
        // The order of the conditions matters: users is read only after the call succeeded with
        // three entries.
        if (!ICQAPICall_GetOnlineListDetails(&count, &users) || count != 3 || users[0].UIN != 1234)
          ++wrong;
        // Adding t staggers the threads: thread 0 asks at i = 0, 10, 20 and thread 1 at 9, 19, 29,
        // fifteen times each.
        if ((i + t) % 10 == 0) {
          TBSICQAPI_User *owner = nullptr;
          if (!ICQAPICall_GetFullOwnerData(&owner, 3) || owner->UIN != 100000) ++wrong;
          ICQAPIUtil_FreeUser(owner);
        }
      }
    });
  }
  for (int i = 0; i < kNotifications; ++i)
    sim.Process().Send("dock " + std::to_string(i));
  // No ASSERT may stand between starting and joining: leaving early would destroy joinable
  // threads, which ends the process.
  for (auto &c : callers)
    c.join();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30),
                                 [] { return docked.size() >= kNotifications; }));
  }
  EXPECT_TRUE(ICQAPICall_UnRegisterNotify());
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(0, callbackFailures.load());
  std::vector<int> expected;
  for (int i = 0; i < kNotifications; ++i)
    expected.push_back(i);
  EXPECT_EQ(expected, docked) << "notifications arrive once each, in order";
}
