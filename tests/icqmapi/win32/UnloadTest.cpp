// ICQMAPI.dll loaded at run time and freed while a subscription delivers: FreeLibrary returns
// within a bound, no notification function runs once it has, the reader thread goes, and the
// library loads and subscribes again. And a process that ends while subscribed ends cleanly.
#include "PipeName.h"
#include "support/FakeServer.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>

#include <testsupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using icqproto::Message;
using icqproto::Op;
using icqtest::FakeServer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kBound = std::chrono::seconds(5);

// The library's functions, found by their plain names.
struct Library {
  HMODULE module = LoadLibraryA("ICQMAPI.dll");
  decltype(&ICQAPICall_RegisterNotify) RegisterNotify =
      Find<decltype(RegisterNotify)>("ICQAPICall_RegisterNotify");
  decltype(&ICQAPICall_UnRegisterNotify) UnRegisterNotify =
      Find<decltype(UnRegisterNotify)>("ICQAPICall_UnRegisterNotify");
  decltype(&ICQAPIUtil_SetUserNotificationFunc) SetFunction =
      Find<decltype(SetFunction)>("ICQAPIUtil_SetUserNotificationFunc");

  bool Loaded() const { return module && RegisterNotify && UnRegisterNotify && SetFunction; }

  template <typename F> F Find(const char *name) {
    return module ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)))
                  : nullptr;
  }
};

std::set<DWORD> ThreadsOfThisProcess() {
  std::set<DWORD> threads;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.insert(entry.th32ThreadID);
  CloseHandle(snapshot);
  return threads;
}

// Whether every thread of the process was there already in before.
bool NoThreadBeyond(const std::set<DWORD> &before) {
  const std::set<DWORD> now = ThreadsOfThisProcess();
  return std::includes(before.begin(), before.end(), now.begin(), now.end());
}

template <typename Predicate> bool WaitFor(Predicate done) {
  for (auto until = Clock::now() + kBound; !done();) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Subscribes the client and then pushes notifications 0 as fast as it reads them, until it
// hangs up; counts the hang-ups.
class PushingServer {
public:
  PushingServer()
      : server_(name_, [this](int fd) {
          Message m;
          if (FakeServer::Greet(fd) && FakeServer::ReadMessage(fd, m) && m.op == Op::Subscribe &&
              FakeServer::WriteMessage(fd, icqproto::MakeReply(true))) {
            Message notify;
            notify.op = Op::Notify;
            for (int32_t i = 0;; ++i) {
              notify.ints = {ICQAPINotify_OnlineListChange, 0, i};
              if (!FakeServer::WriteMessage(fd, notify)) break;
            }
          }
          ++hangUps_;
        }) {}

  const std::string &Name() const { return name_; }
  int HangUps() const { return hangUps_.load(); }

private:
  const std::string name_ = icqtest::UniquePipeName("unload-test");
  std::atomic<int> hangUps_{0};
  FakeServer server_;
};

std::atomic<int> delivered{0};
std::atomic<bool> inHandler{false};

void ICQAPI_CALL SlowHandler(int32_t) {
  inHandler = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ++delivered;
  inHandler = false;
}

class Unload : public testing::Test {
protected:
  void SetUp() override { _putenv_s("ICQMAPI_SOCKET", server_.Name().c_str()); }
  void TearDown() override { _putenv_s("ICQMAPI_SOCKET", ""); }
  PushingServer server_;
};

} // namespace

TEST_F(Unload, FreeLibraryWhileSubscribedEndsTheReaderWithoutWaitingForItsEnd) {
  ASSERT_EQ(nullptr, GetModuleHandleA("ICQMAPI.dll")) << "the test must not link the library";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::set<DWORD> threads = ThreadsOfThisProcess();
    Library library;
    ASSERT_TRUE(library.Loaded());
    library.SetFunction(ICQAPINotify_OnlineListChange, reinterpret_cast<void *>(&SlowHandler));
    BYTE numbers[] = {ICQAPINotify_OnlineListChange};
    delivered = 0;
    ASSERT_TRUE(library.RegisterNotify(3, 1, numbers));
    ASSERT_TRUE(WaitFor([] { return delivered.load() >= 5; }));

    auto start = Clock::now();
    ASSERT_TRUE(FreeLibrary(library.module));
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_FALSE(inHandler.load()) << "a notification function runs after FreeLibrary returned";
    EXPECT_EQ(nullptr, GetModuleHandleA("ICQMAPI.dll")) << "the library stays loaded";
    const int after = delivered.load();

    // The library's end closed its pipe; nothing is delivered after it.
    ASSERT_TRUE(WaitFor([&] { return server_.HangUps() == round + 1; }));
    EXPECT_EQ(after, delivered.load());
    EXPECT_TRUE(WaitFor([&] { return NoThreadBeyond(threads); })) << "the reader is left";
  }
}

namespace {

decltype(&ICQAPICall_UnRegisterNotify) unregister = nullptr;
std::atomic<int> unregistered{0};

void ICQAPI_CALL UnsubscribingHandler(int32_t) {
  if (unregistered == 0 && unregister()) ++unregistered;
}

} // namespace

// A handler that ends its own subscription leaves a reader that ends by itself; the library it
// holds goes with the last of it.
TEST_F(Unload, FreeLibraryAfterAHandlerUnsubscribedItself) {
  const std::set<DWORD> threads = ThreadsOfThisProcess();
  Library library;
  ASSERT_TRUE(library.Loaded());
  unregister = library.UnRegisterNotify;
  unregistered = 0;
  library.SetFunction(ICQAPINotify_OnlineListChange,
                      reinterpret_cast<void *>(&UnsubscribingHandler));
  BYTE numbers[] = {ICQAPINotify_OnlineListChange};
  ASSERT_TRUE(library.RegisterNotify(3, 1, numbers));
  ASSERT_TRUE(WaitFor([] { return unregistered.load() == 1; }));
  auto start = Clock::now();
  ASSERT_TRUE(FreeLibrary(library.module));
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_TRUE(WaitFor([] { return GetModuleHandleA("ICQMAPI.dll") == nullptr; }));
  EXPECT_TRUE(WaitFor([&] { return NoThreadBeyond(threads); })) << "the reader is left";
  EXPECT_TRUE(WaitFor([&] { return server_.HangUps() == 1; }));
}

namespace {

decltype(&ICQAPICall_GetOnlineListDetails) onlineList = nullptr;
std::atomic<int> listed{0};

void ICQAPI_CALL ListingHandler(int32_t) {
  int count = 0;
  TBSICQAPI_User *users = nullptr;
  if (onlineList(&count, &users) && count == 2 && users[1].UIN == 1002) ++listed;
}

// Serves each notification connection one notification, and each call connection one list of
// two users, then hangs up; the reader subscribes again, and again calls from its handler.
void ServeListsToTheReader(int fd) {
  Message hello;
  if (!FakeServer::ReadMessage(fd, hello)) return;
  const icqproto::Greeting greeting = icqproto::AnswerHello(hello, {"fake", "0", "", ""});
  if (!greeting.accepted || !FakeServer::WriteMessage(fd, greeting.welcome)) return;
  Message m;
  if (!FakeServer::ReadMessage(fd, m)) return;
  if (greeting.role == icqproto::Role::Notifications) {
    Message notify;
    notify.op = Op::Notify;
    notify.ints = {ICQAPINotify_OnlineListChange, 0, 1};
    if (FakeServer::WriteMessage(fd, icqproto::MakeReply(true)))
      FakeServer::WriteMessage(fd, notify);
    return;
  }
  Message reply = icqproto::MakeReply(true);
  reply.users.resize(2);
  reply.users[0].UIN = 1001;
  reply.users[1].UIN = 1002;
  FakeServer::WriteMessage(fd, reply);
}

} // namespace

// A handler that calls the library gives the reader thread the call's per-thread arrays; the
// reader still ends after FreeLibrary without running code of the library that is gone.
TEST(UnloadWithCalls, FreeLibraryAfterTheReaderCalledTheLibrary) {
  const std::string name = icqtest::UniquePipeName("unload-test");
  _putenv_s("ICQMAPI_SOCKET", name.c_str());
  FakeServer server(name, &ServeListsToTheReader);
  const std::set<DWORD> threads = ThreadsOfThisProcess();
  Library library;
  ASSERT_TRUE(library.Loaded());
  onlineList = library.Find<decltype(onlineList)>("ICQAPICall_GetOnlineListDetails");
  ASSERT_NE(nullptr, onlineList);
  listed = 0;
  library.SetFunction(ICQAPINotify_OnlineListChange, reinterpret_cast<void *>(&ListingHandler));
  BYTE numbers[] = {ICQAPINotify_OnlineListChange};
  ASSERT_TRUE(library.RegisterNotify(3, 1, numbers));
  ASSERT_TRUE(WaitFor([] { return listed.load() >= 2; }));
  auto start = Clock::now();
  ASSERT_TRUE(FreeLibrary(library.module));
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(nullptr, GetModuleHandleA("ICQMAPI.dll"));
  EXPECT_TRUE(WaitFor([&] { return NoThreadBeyond(threads); })) << "the reader is left";
  _putenv_s("ICQMAPI_SOCKET", "");
}

// A program linked with the library that returns from main while its subscription delivers:
// by then the process's other threads are gone, and the library waits for none of them.
TEST_F(Unload, ProcessThatEndsWhileSubscribedExitsCleanly) {
  testsupport::ChildProcess child(UNLOAD_CHILD, {server_.Name()},
                                  testsupport::ChildProcess::Stderr::Captured);
  ASSERT_TRUE(child.WaitForLine("subscribed")) << "the child could not subscribe";
  ASSERT_TRUE(child.WaitForExit(std::chrono::seconds(10))) << "the child hangs at its end";
  EXPECT_EQ(0, child.ExitCode());
  EXPECT_TRUE(WaitFor([&] { return server_.HangUps() == 1; }));
}
