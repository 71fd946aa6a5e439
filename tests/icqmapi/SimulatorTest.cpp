// The library against a real icqsim: restarts, a second icqsim on the same path, the
// socket's directory and the guarantees of the notification thread.
#include "support/FakeServer.h"
#include "support/Sim.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>
#include <icqproto/SocketPath.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using icqtest::Sim;
using icqtest::WaitUntilListening;
using testsupport::ChildProcess;

namespace {

// The one-entry list that the tests hand to RegisterNotify together with a count of 1, so the two
// have to change together. icqsim's console shows this entry as the number 2, as in "notifications
// on: 2" and "notify 2 to 0 subscribers".
BYTE Docking[] = {ICQAPINotify_AppBarStateChange};

// What the docking handlers saw, for the test thread to wait on.
struct Seen {
  // Handlers run on the library's notification thread, so they take this lock before they touch
  // the fields below.
  std::mutex mutex;
  // Serves both directions: a handler signals that a value came in, and the test signals that a
  // blocked handler may go. Each waiter therefore checks its own predicate after waking.
  std::condition_variable changed;
  std::vector<int> values;
  bool inside = false;
  bool release = false;

  // Waits for at least count values and returns false after ten seconds. Values recorded before
  // the call count too, so a notification that wins the race against the test is not lost.
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return values.size() >= count; });
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return values.size();
  }
};

// A handler receives nothing but a number, so it reaches the running test's record through this
// pointer. It is valid only between SetUp and TearDown.
Seen *seen = nullptr;

void ICQAPI_CALL RecordDocking(int32_t value) {
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->values.push_back(value);
  seen->changed.notify_all();
}

// A ticket counter that puts events of two threads in order: whoever draws the smaller number came
// first. Only the comparison matters, since the counter is not reset.
std::atomic<int> order{0};
// The ticket BlockingDocking drew on its way out; -1 until it has left once.
std::atomic<int> handlerLeft{-1};

// Stays inside until the test releases it.
void ICQAPI_CALL BlockingDocking(int32_t value) {
  // A unique_lock, because the wait below must give the mutex up while it blocks; otherwise the
  // test could neither read inside nor set release.
  std::unique_lock<std::mutex> lock(seen->mutex);
  seen->values.push_back(value);
  seen->inside = true;
  seen->changed.notify_all();
  seen->changed.wait(lock, [] { return seen->release; });
  seen->inside = false;
  // Drawn as the handler's last step, so a smaller ticket than the unsubscriber's means the
  // handler had finished its work before UnRegisterNotify returned.
  handlerLeft = order++;
}

// Starts at -1, which is neither TRUE nor FALSE, so a handler that never ran cannot pass for one
// whose call succeeded.
std::atomic<BOOL> unsubscribeResult{-1};

void ICQAPI_CALL UnsubscribingDocking(int32_t value) {
  // The result is stored before the value is recorded: a test that wakes from WaitFor can then
  // read it at once.
  unsubscribeResult = ICQAPICall_UnRegisterNotify();
  RecordDocking(value);
}

// Gives each test a fresh Seen and installs RecordDocking as the docking handler. Tests that need
// another handler replace it before they subscribe.
class Simulator : public testing::Test {
protected:
  void SetUp() override {
    // Set before the handler is installed, since a handler dereferences it without a check.
    seen = &seen_;
    ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange,
                                       reinterpret_cast<void *>(&RecordDocking));
  }
  void TearDown() override {
    // Unsubscribing comes first because it waits for a handler that is still running. Clearing the
    // pointer earlier would let that handler dereference null.
    ICQAPICall_UnRegisterNotify();
    ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange, nullptr);
    seen = nullptr;
  }
  Seen seen_;
};

} // namespace

TEST_F(Simulator, RestartedClientServesAgainAndTakesANewSubscription) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  int v = 0;
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  ASSERT_TRUE(ICQAPICall_RegisterNotify(v, 1, Docking));
  ASSERT_TRUE(sim.Process().WaitForLine("notifications on: 2"));

  icqtest::Kill(sim.Process());
  // A value that no successful call gives here, so the check below shows that the failed call left
  // the output alone.
  v = -1;
  EXPECT_FALSE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(-1, v);

  // The killed icqsim left its socket file behind; the new one replaces it.
  sim.Start();
  ASSERT_TRUE(sim.Listening());
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(3, v);
  // The first subscription was held by the killed process, so the library has to subscribe again
  // with the new one.
  ASSERT_TRUE(ICQAPICall_RegisterNotify(v, 1, Docking));
  ASSERT_TRUE(sim.Process().WaitForLine("notifications on: 2"));
  sim.Process().Send("dock 5");
  ASSERT_TRUE(seen_.WaitFor(1));
  EXPECT_EQ(std::vector<int>{5}, seen_.values);
}

// The pooled connections of the calls before still lead to the killed icqsim; the first call
// to the new one finds that at its write, before the request reached anybody, and goes out
// once more on a new connection.
TEST_F(Simulator, ClientRestartedBetweenTwoCallsLosesNeither) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  int v = 0;
  ASSERT_TRUE(ICQAPICall_GetVersion(&v));
  icqtest::Kill(sim.Process());
  sim.Start();
  ASSERT_TRUE(sim.Listening());
  v = -1;
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
  EXPECT_EQ(3, v);
}

TEST(SimulatorStart, SecondIcqsimOnTheSamePathIsRefused) {
  Sim first;
  ASSERT_TRUE(first.Listening());
  // Given the first one's own path, the second must exit by itself with an error and must not take
  // over the socket file, unlike the restart after a kill above.
  ChildProcess second(ICQSIM_PATH, {"--socket", first.SocketPath()});
  EXPECT_NE(0, second.ExitCode());
  // The first one still serves.
  int v = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
}

TEST(SimulatorStart, SecondIcqsimGivesUpAtOnceWhenTheFirstTakesNoConnections) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows process cannot be stopped from outside as SIGSTOP stops one";
#else
  Sim first;
  ASSERT_TRUE(first.Listening());
  // Stopped, the first one accepts nothing, and its queue of connections fills up.
  first.Process().Signal(SIGSTOP);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, first.SocketPath().c_str(), sizeof(addr.sun_path) - 1);
  std::vector<int> queued;
  for (bool full = false; !full && queued.size() < 10000;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0) {
      queued.push_back(fd);
      continue;
    }
    full = errno == EAGAIN;
    ::close(fd);
    ASSERT_TRUE(full) << std::strerror(errno);
  }

  ChildProcess second(ICQSIM_PATH, {"--socket", first.SocketPath()},
                      ChildProcess::Stderr::Captured);
  ASSERT_TRUE(second.WaitForExit(std::chrono::seconds(5))) << "the second icqsim hangs";
  int status = second.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(0, WEXITSTATUS(status));
  EXPECT_TRUE(second.WaitForLine(first.SocketPath() +
                                 ": is in use by another icqsim, which takes no connections now"));

  for (int fd : queued)
    ::close(fd);
  first.Process().Signal(SIGCONT);
  // Once it answers its console again it has taken what waited in its queue, and serves.
  first.Process().Send("dock 1");
  ASSERT_TRUE(first.Process().WaitForLine("docking 1: notify 2 to 0 subscribers"));
  int v = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&v));
#endif
}

TEST(SimulatorStart, InvalidScenarioNamesFileAndPlaceAndExitsNonZero) {
  testsupport::TempFolder dir;
  std::string file = dir.File("bad.json");
  // The second contact has a string where a number belongs. The stream is a temporary, so the file
  // is written out and closed at the end of this statement, before icqsim opens it.
  std::ofstream(file) << R"({"contacts": [{"uin": 1}, {"uin": "two"}]})";
  // The error goes to standard error; the child's standard error is the test's own, so
  // check the exit status here and the message in the scenario loader's own test.
  ChildProcess sim(ICQSIM_PATH, {"--socket", icqtest::SimAddress(dir), "--scenario", file});
  EXPECT_NE(0, sim.ExitCode());
}

TEST_F(Simulator, AfterUnRegisterNotifyReturnsNoHandlerRunsOrStarts) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange,
                                     reinterpret_cast<void *>(&BlockingDocking));
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 1, Docking));
  sim.Process().Send("dock 1");
  // BlockingDocking records the value and sets inside under one lock, so once the value is visible
  // the handler is known to be inside.
  ASSERT_TRUE(seen_.WaitFor(1));

  std::atomic<int> unregisterReturned{-1};
  // On a thread of its own, because UnRegisterNotify blocks until the handler leaves, and it is
  // the test thread that lets the handler go. Called directly, the two would wait for each other.
  std::thread other([&] {
    ICQAPICall_UnRegisterNotify();
    unregisterReturned = order++;
  });
  // icqsim prints this when the unsubscription arrives, which UnRegisterNotify sends before
  // it waits for the handler.
  ASSERT_TRUE(sim.Process().WaitForLine("notifications off"));
  {
    // The unsubscription has reached icqsim by now, yet the handler is still inside; it is let go
    // under the same lock that its wait uses.
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_TRUE(seen_.inside);
    seen_.release = true;
  }
  seen_.changed.notify_all();
  other.join();
  // Run alone, the handler draws 0 and the unsubscriber 1. Had UnRegisterNotify returned early, it
  // would have drawn the smaller number.
  EXPECT_LT(handlerLeft.load(), unregisterReturned.load());

  sim.Process().Send("dock 2");
  ASSERT_TRUE(sim.Process().WaitForLine("docking 2: notify 2 to 0 subscribers"));
  // Still just the value from "dock 1": the second docking found no subscriber and started no
  // handler.
  EXPECT_EQ(1u, seen_.Count());
}

// Called from inside a handler, UnRegisterNotify cannot wait for that handler to end, since it
// would wait for itself. It must return TRUE and still stop later notifications.
TEST_F(Simulator, HandlerMayUnsubscribeFromInsideItself) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange,
                                     reinterpret_cast<void *>(&UnsubscribingDocking));
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 1, Docking));
  sim.Process().Send("dock 1");
  ASSERT_TRUE(seen_.WaitFor(1));
  EXPECT_EQ(TRUE, unsubscribeResult.load());
  ASSERT_TRUE(sim.Process().WaitForLine("notifications off"));
  sim.Process().Send("dock 2");
  ASSERT_TRUE(sim.Process().WaitForLine("docking 2: notify 2 to 0 subscribers"));
  EXPECT_EQ(1u, seen_.Count());
  // A new subscription from the application's thread still works.
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_AppBarStateChange,
                                     reinterpret_cast<void *>(&RecordDocking));
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 1, Docking));
  sim.Process().Send("dock 3");
  // The value from "dock 1" is still in the record, so two values mean that "dock 3" has arrived.
  ASSERT_TRUE(seen_.WaitFor(2));
  // The extra parentheses keep the macro from taking the comma inside the braces as a separator
  // between its arguments.
  EXPECT_EQ((std::vector<int>{1, 3}), seen_.values);
}

TEST_F(Simulator, RegisteringAgainReplacesTheSubscription) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 1, Docking));
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 1, Docking));
  sim.Process().Send("dock 4");
  // The singular matters: had the first subscription stayed beside the second, icqsim would count
  // two.
  ASSERT_TRUE(sim.Process().WaitForLine("docking 4: notify 2 to 1 subscriber"));
  ASSERT_TRUE(seen_.WaitFor(1));
  EXPECT_EQ(std::vector<int>{4}, seen_.values);
}

TEST_F(Simulator, UnsubscribedNumbersAreNotDelivered) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  // A handler is installed for the online list although only docking is subscribed, so a
  // notification delivered by mistake would be recorded.
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_OnlineListChange,
                                     reinterpret_cast<void *>(&RecordDocking));
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 1, Docking));
  sim.Process().Send("online 2345");
  ASSERT_TRUE(sim.Process().WaitForLine("notify 0 to 0 subscribers"));
  // Closes the check without a delay: notifications come in order, so a stray one from "online
  // 2345" would stand before the 6.
  sim.Process().Send("dock 6");
  ASSERT_TRUE(seen_.WaitFor(1));
  EXPECT_EQ(std::vector<int>{6}, seen_.values);
  // TearDown clears the docking handler only. Left installed, this one would find a null pointer
  // in a later test.
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_OnlineListChange, nullptr);
}

TEST(SimulatorPeer, RequestsSentJustBeforeHangingUpAreStillServed) {
#ifdef _WIN32
  GTEST_SKIP() << "needs icqsim stopped (SIGSTOP) while the peer writes and half-closes, which "
                  "neither a Windows process nor a named pipe can be";
#else
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  // A Hello and one request, padded to exactly 64 KiB, so that icqsim's reads fill whole
  // buffers and meet the end of the stream in the same round as the request.
  std::vector<uint8_t> bytes = icqproto::EncodeFrame(icqproto::MakeHello(icqproto::Role::Calls));
  icqproto::Message send;
  send.op = icqproto::Op::SendMessage;
  send.ints = {1234};
  send.texts = {""};
  const std::size_t empty = icqproto::EncodeFrame(send).size();
  send.texts[0].assign(65536 - bytes.size() - empty, 'a');
  ASSERT_TRUE(icqproto::AppendFrame(send, bytes));
  ASSERT_EQ(65536u, bytes.size());

  // Stopped, icqsim finds the whole request and the hang-up waiting when it next reads.
  sim.Process().Signal(SIGSTOP);
  int fd = icqtest::ConnectRaw(sim.SocketPath());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(icqtest::FakeServer::WriteBytes(fd, bytes));
  ::shutdown(fd, SHUT_WR);
  sim.Process().Signal(SIGCONT);
  EXPECT_TRUE(sim.Process().WaitForLine("message to 1234: \"aaa"));
  ::close(fd);
#endif
}

TEST(SimulatorPeer, SubscriberGoneUnnoticedIsNotCountedAsReached) {
#ifdef _WIN32
  GTEST_SKIP() << "needs icqsim stopped (SIGSTOP) while the subscriber hangs up";
#else
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  int fd = icqtest::SubscribeRaw(sim.SocketPath(), {ICQAPINotify_AppBarStateChange});
  ASSERT_GE(fd, 0);
  // icqsim must know the subscriber before it is stopped; otherwise a count of 0 would prove
  // nothing.
  ASSERT_TRUE(sim.Process().WaitForLine("notifications on: 2"));

  // Stopped, icqsim finds the command and the hang-up in the same round, and runs the
  // command first: its notification meets a closed connection.
  sim.Process().Signal(SIGSTOP);
  ::close(fd);
  sim.Process().Send("dock 1");
  sim.Process().Signal(SIGCONT);
  // The count is of subscribers reached, not of those on record: one whose connection turns out
  // closed on sending is left out.
  EXPECT_TRUE(sim.Process().WaitForLine("docking 1: notify 2 to 0 subscribers"));
#endif
}

namespace {

// The field is an array of fixed size that a long name may fill without a terminator, so the
// length is bounded by the array.
std::string Nickname(const TBSICQAPI_User &u) {
  return std::string(u.Nickname, strnlen(u.Nickname, sizeof(u.Nickname)));
}

} // namespace

TEST(SimulatorConsole, NoTwoUsersShareAUin) {
  // The console's errors go to standard error, kept apart here to be read.
  testsupport::TempFolder dir;
  // Points the library in this process at the icqsim started next, so both must be given the same
  // address.
  icqtest::SetEnvironment("ICQMAPI_SOCKET", icqtest::SimAddress(dir));
  ChildProcess process(ICQSIM_PATH, {"--socket", icqtest::SimAddress(dir)},
                       ChildProcess::Stderr::Apart);
  ASSERT_TRUE(WaitUntilListening(process));
  struct Refused {
    const char *command, *error;
  };
  // The three ways to a clash: a contact takes another contact's UIN, a contact takes the owner's,
  // and the owner takes a contact's.
  for (const Refused &r :
       {Refused{"user 1234 uin 2345", "error: uin: another contact has the UIN 2345"},
        Refused{"user 1234 uin 100000", "error: uin: the owner has the UIN 100000"},
        Refused{"me uin 1234", "error: uin: a contact has the UIN 1234"}}) {
    process.Send(r.command);
    EXPECT_TRUE(process.WaitForErrorLine(r.error)) << r.command;
  }
  // The UIN goes in as the key and the call fills in the rest. That Ann is still found under 1234
  // shows that the refused commands changed nothing.
  TBSICQAPI_User u{};
  u.UIN = 1234;
  ASSERT_TRUE(ICQAPICall_GetFullUserData(&u, 3));
  EXPECT_EQ("Ann", Nickname(u));

  // A contact's new UIN finds it, and the old one nobody.
  process.Send("user 1234 uin 7777");
  // The command runs in another process, so its line is awaited before the library is asked about
  // the result.
  ASSERT_TRUE(process.WaitForLine("7777 uin: notify 1 to 0 subscribers"));
  u = {};
  u.UIN = 7777;
  ASSERT_TRUE(ICQAPICall_GetFullUserData(&u, 3));
  EXPECT_EQ("Ann", Nickname(u));
  u = {};
  u.UIN = 1234;
  EXPECT_FALSE(ICQAPICall_GetFullUserData(&u, 3));

  // A contact that becomes the owner leaves the list, so its UIN names the owner alone.
  process.Send("owner 2345");
  ASSERT_TRUE(
      process.WaitForLine("owner 2345: notify 4 to 0 subscribers (2345 left the contact list)"));
  // The library allocates the owner's record and hands it over; it goes back through
  // ICQAPIUtil_FreeUser once the fields have been read.
  TBSICQAPI_User *owner = nullptr;
  ASSERT_TRUE(ICQAPICall_GetFullOwnerData(&owner, 3));
  EXPECT_EQ(2345, owner->UIN);
  // The contact's own details move along with the UIN: the owner is now Bo and not the former
  // owner under a new number.
  EXPECT_EQ("Bo", Nickname(*owner));
  ICQAPIUtil_FreeUser(owner);
  process.Send("show");
  // Awaited before the lines are copied, so that the output of "show" is there to search.
  ASSERT_TRUE(process.WaitForLine("group \"Work\":"));
  const auto lines = process.Lines();
  // The whole line is compared, so it also shows that Bo, who became the owner, is no longer
  // listed among the Friends.
  EXPECT_NE(lines.end(),
            std::find(lines.begin(), lines.end(), "group \"Friends\": 7777 \"Ann\" online;"));
  // No one has held 1234 since the change to 7777, so it may be taken again; a UIN given up is not
  // kept reserved.
  process.Send("user 7777 uin 1234");
  EXPECT_TRUE(process.WaitForLine("1234 uin: notify 1 to 0 subscribers"));
}
