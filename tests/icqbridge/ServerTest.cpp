// SPDX-License-Identifier: GPL-2.0-or-later
// The bridge's protocol server in a GLib loop of its own, with the real client library in
// front of it: the socket's checks, answers long enough to be split, and notifications.
#include "ProtocolServer.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>
#include <icqproto/Frame.h>
#include <icqproto/Greeting.h>
#include <icqproto/ListParts.h>
#include <support/RawClient.h>
#include <testsupport/TempFolder.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

namespace icqbridge {
namespace {

using icqproto::Message;
using icqproto::Op;

// The frames of the answers to the list requests, split into ReplyPart frames where one frame
// cannot hold them, as the library reassembles them; a smaller budget shows the splitting.
void AppendUserList(const std::vector<TBSICQAPI_User> &users, std::vector<uint8_t> &out,
                    std::size_t budget = icqproto::RecordBudget()) {
  icqproto::SplitUserList(
      users, [&](const Message &m) { icqproto::AppendFrame(m, out); }, budget);
}

void AppendGroupList(const std::vector<icqproto::Group> &groups, std::vector<uint8_t> &out,
                     std::size_t budget = icqproto::RecordBudget()) {
  icqproto::SplitGroupList(
      groups, [&](const Message &m) { icqproto::AppendFrame(m, out); }, budget);
}

// Tests the bridge's server from two sides: the bytes that the list functions append, and whole
// conversations over a Unix socket. The list tests decode those bytes and compare frames. The
// Served tests run a ProtocolServer on LoopServer's thread while the test thread calls the client
// library or writes raw bytes to the socket. While that loop runs, the tests reach the server
// object through OnLoop, and its log lines and results come back under LoopServer's mutex. Listen
// has to succeed before OnLoop is used, because OnLoop waits until the loop has run the call.
TBSICQAPI_User User(int32_t uin) {
  TBSICQAPI_User u{};
  u.UIN = uin;
  std::snprintf(u.Nickname, sizeof(u.Nickname), "n%d", uin);
  return u;
}

// The users are numbered upwards from first, so Group("A", 1, 5) holds 1 to 5, and a count of 0
// gives a group with a name and no users.
icqproto::Group Group(const std::string &name, int32_t first, int count) {
  icqproto::Group g;
  // The copy is bounded by the field and adds no terminator, so a name that fills the field has
  // none.
  std::memcpy(g.name, name.data(), std::min(name.size(), sizeof(g.name)));
  for (int i = 0; i < count; ++i)
    g.users.push_back(User(first + i));
  return g;
}

// The frames in bytes, decoded in order.
std::vector<Message> Decode(const std::vector<uint8_t> &bytes) {
  std::vector<Message> frames;
  std::size_t at = 0;
  while (at < bytes.size()) {
    Message m;
    std::size_t used = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a vector.
    EXPECT_EQ(icqproto::DecodeFrame(bytes.data() + at, bytes.size() - at, m, used),
              icqproto::Status::Ok);
    // A frame that took no bytes would leave the position where it is and the loop would never
    // end.
    if (used == 0) break;
    at += used;
    frames.push_back(std::move(m));
  }
  return frames;
}

TEST(ListSplitting, AListThatFitsIsOneReply) {
  std::vector<uint8_t> out;
  AppendUserList({User(1), User(2)}, out);
  const auto frames = Decode(out);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].op, Op::Reply);
  EXPECT_EQ(frames[0].users.size(), 2u);
}

TEST(ListSplitting, LongListsArePartsThenAReply) {
  std::vector<TBSICQAPI_User> users;
  for (int i = 0; i < 7; ++i)
    users.push_back(User(100 + i));
  std::vector<uint8_t> out;
  // Room for three records a frame.
  AppendUserList(users, out, 3 * sizeof(TBSICQAPI_User) + 10);
  const auto frames = Decode(out);
  // Seven records at no more than three a frame need three parts, and the closing Reply makes four
  // frames.
  ASSERT_EQ(frames.size(), 4u);
  std::vector<int32_t> uins;
  // Stops before the last frame, which is the closing Reply. Writing i + 1 < size avoids the
  // unsigned wrap that size - 1 would give for an empty vector.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    EXPECT_EQ(frames[i].op, Op::ReplyPart);
    EXPECT_LE(frames[i].users.size(), 3u);
    for (const auto &u : frames[i].users)
      uins.push_back(u.UIN);
  }
  EXPECT_EQ(frames.back().op, Op::Reply);
  EXPECT_TRUE(frames.back().users.empty());
  // Comparing the whole sequence shows that no record is lost, repeated or moved where one part
  // ends and the next begins.
  EXPECT_EQ(uins, (std::vector<int32_t>{100, 101, 102, 103, 104, 105, 106}));
}

TEST(ListSplitting, AGroupSplitAcrossPartsSaysItContinues) {
  const std::size_t group = sizeof(icqproto::Group::name) + 4, user = sizeof(TBSICQAPI_User);
  std::vector<uint8_t> out;
  // A frame holds one group's name and two records.
  AppendGroupList({Group("A", 1, 5), Group("B", 10, 0), Group("C", 20, 1)}, out, group + 2 * user);
  const auto frames = Decode(out);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.back().op, Op::Reply);
  // Reassembled as the library does it: a part that continues adds to the last group.
  std::vector<std::pair<std::string, std::vector<int32_t>>> groups;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    ASSERT_EQ(frames[i].op, Op::ReplyPart);
    for (std::size_t k = 0; k < frames[i].groups.size(); ++k) {
      const icqproto::Group &g = frames[i].groups[k];
      // Only the first group of a part can continue an earlier one, and ints[0] == 1 says that it
      // does. When A's five users are spread over several parts, the later pieces therefore add to
      // A instead of opening a second group of that name.
      if (!(k == 0 && frames[i].ints[0] == 1)) groups.push_back({std::string(g.name), {}});
      for (const auto &u : g.users)
        groups.back().second.push_back(u.UIN);
    }
  }
  // B has to appear although it has no users: an empty group is still sent.
  EXPECT_EQ(groups, (std::vector<std::pair<std::string, std::vector<int32_t>>>{
                        {"A", {1, 2, 3, 4, 5}}, {"B", {}}, {"C", {20}}}));
}

// A protocol server with a loop of its own on another thread, as libpurple's would be.
class LoopServer {
public:
  LoopServer(const std::string &path, ProtocolServer::Answer answer)
      : server_(path, std::move(answer), [this](const std::string &line) {
          // This takes the same mutex as OnLoop, so the server must not log while its caller holds
          // it. Drain runs the queued calls with the mutex released for that reason.
          std::lock_guard<std::mutex> lock(mutex_);
          log_.push_back(line);
          changed_.notify_all();
        }) {}
  // If Listen failed or was never called there is no thread, and only the loop is released.
  // Otherwise the thread is joined first, so nothing runs the loop when it is unreferenced or when
  // the server is destroyed after this body.
  ~LoopServer() {
    if (thread_.joinable()) {
      // From inside the loop: a quit before the loop runs would be lost.
      OnLoop([this] {
        g_main_loop_quit(loop_);
        return 0;
      });
      thread_.join();
    }
    g_main_loop_unref(loop_);
  }

  // The server starts listening before the thread exists, so the two never touch it at once. On
  // failure no thread is started, and OnLoop must not be called then.
  bool Listen(std::string &error) {
    if (!server_.Listen(error)) return false;
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
    // Once this returns, the loop runs and takes what OnLoop gives it.
    OnLoop([] { return 0; });
    return true;
  }

  // Runs f on the loop's thread and waits for its result. The call goes through a queue of
  // this class's own, so that what the threads hand each other is ordered by a lock the
  // thread checker sees (it does not see GLib's).
  template <typename F> std::invoke_result_t<F> OnLoop(F f) {
    // The optional marks whether the call has finished. It cannot hold void, which is why callers
    // with nothing to report return 0.
    std::optional<std::invoke_result_t<F>> result;
    std::unique_lock<std::mutex> lock(mutex_);
    // The call refers to f and result on this stack frame. That holds because OnLoop does not
    // return before result is set. Calling OnLoop from the loop's own thread would wait for itself
    // forever.
    calls_.push_back([&] {
      // f runs before the lock is taken, so it may make the server log. Only storing the result
      // needs the mutex.
      auto r = f();
      std::lock_guard<std::mutex> done(mutex_);
      result = std::move(r);
      changed_.notify_all();
    });
    // GLib allows adding a source from another thread. Should Drain start at once, it blocks on
    // the mutex until the wait below releases it.
    g_idle_add(&LoopServer::Drain, this);
    // The predicate is needed because log lines notify the same condition variable, and such a
    // wake-up must not be taken for the result.
    changed_.wait(lock, [&] { return result.has_value(); });
    return *result;
  }

  // Searches every line logged since the start, so one that arrived before this call also counts.
  // Gives up with false after five seconds.
  bool WaitForLog(const std::string &text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      for (const std::string &l : log_)
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }

  ProtocolServer &Server() { return server_; }

private:
  static gboolean Drain(gpointer self) {
    auto *s = static_cast<LoopServer *>(self);
    std::deque<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(s->mutex_);
      // Takes the whole queue at once and lets go of the lock. If two calls were waiting, the
      // first Drain runs both and the second finds nothing to do.
      calls.swap(s->calls_);
    }
    for (auto &call : calls)
      call();
    // Removes this idle source after one run; OnLoop adds a new one for each call.
    return G_SOURCE_REMOVE;
  }

  // A null context means GLib's default one, which is also where g_idle_add puts its sources.
  GMainLoop *loop_ = g_main_loop_new(nullptr, FALSE);
  ProtocolServer server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::deque<std::function<void()>> calls_;
};

class Served : public ::testing::Test {
protected:
  // The variable is set before a test body makes its first library call. A failed ASSERT here
  // keeps the body from running without a server.
  void SetUp() override {
    ::setenv("ICQMAPI_SOCKET", path_.c_str(), 1);
    std::string error;
    ASSERT_TRUE(server_.Listen(error)) << error;
  }
  void TearDown() override { ::unsetenv("ICQMAPI_SOCKET"); }

  // Plays the bridge's part: it appends its answer's frames to out and uses no fixture state,
  // since the server calls it from the loop's thread.
  static void Answer(const Message &request, std::vector<uint8_t> &out) {
    switch (request.op) {
    case Op::GetVersion:
      icqproto::AppendFrame(icqproto::MakeReply(true, 7), out);
      break;
    case Op::GetOnlineListDetails: {
      // More than one frame holds.
      std::vector<TBSICQAPI_User> users;
      for (int i = 0; i < 15000; ++i)
        users.push_back(User(10000 + i));
      AppendUserList(users, out);
      break;
    }
    case Op::GetGroupOnlineListDetails:
      AppendGroupList({Group("Big", 1, 14000), Group("Small", 20000, 2)}, out);
      break;
    default:
      // Left empty: the server answers FALSE.
      break;
    }
  }

  // The order of these three matters: the path comes from the folder and the server from the path.
  // Destruction runs backwards, so the server goes before its folder.
  testsupport::TempFolder folder_{"icqbridge-server"};
  std::string path_ = folder_.File("api.sock");
  LoopServer server_{path_, &Served::Answer};
};

TEST_F(Served, TheClientLibraryGetsItsAnswers) {
  int version = 0;
  ASSERT_TRUE(ICQAPICall_GetVersion(&version));
  EXPECT_EQ(version, 7);
  // An answer left empty is a refusal, and the connection goes on.
  EXPECT_FALSE(ICQAPICall_SendMessage(1, "hi"));
  ASSERT_TRUE(ICQAPICall_GetVersion(&version));

  int count = 0;
  TBSICQAPI_User *users = nullptr;
  ASSERT_TRUE(ICQAPICall_GetOnlineListDetails(&count, &users));
  ASSERT_EQ(count, 15000);
  EXPECT_EQ(users[0].UIN, 10000);
  // The last of 15000 users is 10000 + 14999 = 24999, which shows that the parts were joined in
  // order.
  EXPECT_EQ(users[14999].UIN, 24999);
  EXPECT_STREQ(users[14999].Nickname, "n24999");

  TBSICQAPI_Group *groups = nullptr;
  ASSERT_TRUE(ICQAPICall_GetGroupOnlineListDetails(&count, &groups));
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(groups[0].Name, "Big");
  ASSERT_EQ(groups[0].Count, 14000);
  // Big starts at 1, so index 13999 holds 14000. Its pieces have become one group again, with
  // Small as the second.
  EXPECT_EQ(groups[0].Users[13999].UIN, 14000);
  EXPECT_STREQ(groups[1].Name, "Small");
  EXPECT_EQ(groups[1].Count, 2);
}

// The notification callbacks are plain functions with no context argument, so what they record has
// to live at namespace scope, guarded by this mutex.
std::mutex noticeMutex;
std::condition_variable noticeChanged;
std::vector<std::string> notices;

void ICQAPI_CALL OnList(int32_t value) {
  std::lock_guard<std::mutex> lock(noticeMutex);
  notices.push_back("list " + std::to_string(value));
  noticeChanged.notify_all();
}

void ICQAPI_CALL OnFile(const char *name) {
  std::lock_guard<std::mutex> lock(noticeMutex);
  notices.push_back(std::string("file ") + name);
  noticeChanged.notify_all();
}

// Looks through all notices recorded so far, so it does not matter whether the notice came before
// or after the wait began.
bool WaitForNotice(const std::string &notice) {
  std::unique_lock<std::mutex> lock(noticeMutex);
  return noticeChanged.wait_for(lock, std::chrono::seconds(5), [&] {
    return std::find(notices.begin(), notices.end(), notice) != notices.end();
  });
}

TEST_F(Served, NotificationsReachTheSubscribersOfTheirNumber) {
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_OnlineListChange,
                                     reinterpret_cast<void *>(&OnList));
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_FileReceived, reinterpret_cast<void *>(&OnFile));
  BYTE numbers[] = {ICQAPINotify_OnlineListChange, ICQAPINotify_FileReceived};
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, 2, numbers));
  // The counts below depend on the server having taken the registration, so the test waits until
  // the server has logged it.
  ASSERT_TRUE(server_.WaitForLog("notifications on: 0,8"));
  EXPECT_EQ(server_.OnLoop([&] { return server_.Server().Subscribers(ICQAPINotify_OwnerChange); }),
            0);
  // Notify returns how many subscribers it reached, here the one client library connection.
  EXPECT_EQ(server_.OnLoop([&] {
    return server_.Server().Notify(ICQAPINotify_OnlineListChange, icqproto::ArgKind::Integer, 1);
  }),
            1);
  EXPECT_TRUE(WaitForNotice("list 1"));
  server_.OnLoop([&] {
    return server_.Server().Notify(ICQAPINotify_FileReceived, icqproto::ArgKind::Text, 0,
                                   "/tmp/x y.txt");
  });
  EXPECT_TRUE(WaitForNotice("file /tmp/x y.txt"));
  // A number nobody asked for reaches nobody.
  EXPECT_EQ(server_.OnLoop([&] {
    return server_.Server().Notify(ICQAPINotify_OwnerChange, icqproto::ArgKind::Integer, 5);
  }),
            0);
  ASSERT_TRUE(ICQAPICall_UnRegisterNotify());
}

TEST_F(Served, ASecondServerOnTheSocketIsRefused) {
  // Its Listen fails, so it never starts a thread and its destructor has only the loop to release.
  LoopServer second(path_, &Served::Answer);
  std::string error;
  EXPECT_FALSE(second.Listen(error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  int version = 0;
  // The refused attempt must leave the first server's socket file in place, or this call could not
  // connect.
  EXPECT_TRUE(ICQAPICall_GetVersion(&version));
}

// What a tool shows of the server it reaches: the greeting alone, over the socket.
TEST_F(Served, TheWelcomeNamesTheBridgeItsAccountAndProtocol) {
  server_.OnLoop([&] {
    server_.Server().SetServerInfo({"icqbridge", "9.8", "alice@example.org", "prpl-jabber"});
    return 0;
  });
  icqtest::RawClient client(path_);
  ASSERT_TRUE(client.Write(icqproto::MakeHello(icqproto::Role::Calls)));
  Message m;
  ASSERT_TRUE(client.Read(m));
  icqproto::Welcome welcome;
  std::string why;
  ASSERT_TRUE(icqproto::ReadWelcome(m, welcome, why)) << why;
  EXPECT_EQ(welcome.version, icqproto::kVersion);
  EXPECT_EQ(welcome.server.program, "icqbridge");
  EXPECT_EQ(welcome.server.version, "9.8");
  EXPECT_EQ(welcome.server.account, "alice@example.org");
  EXPECT_EQ(welcome.server.protocol, "prpl-jabber");
}

// A long turn of the loop that calls ServeReads as the roster's parse does: the read sent
// first is answered inside it, the request that changes state waits for its end with the read
// behind it, and both are then answered in order.
TEST_F(Served, ALongTurnAnswersTheReadsAndLeavesTheRestInOrderForTheNext) {
  icqtest::RawClient client(path_);
  ASSERT_TRUE(client.Greet(icqproto::Role::Calls));

  std::atomic<bool> inTurn{false}, release{false};
  std::thread turn([&] {
    server_.OnLoop([&] {
      inTurn = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < until) {
        server_.Server().ServeReads();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      inTurn = false;
      return 0;
    });
  });
  while (!inTurn)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<uint8_t> three;
  uint32_t number = 0;
  for (Op op : {Op::GetVersion, Op::SendMessage, Op::GetVersion}) {
    Message m;
    m.op = op;
    m.number = ++number;
    if (op == Op::SendMessage) {
      m.ints = {1};
      m.texts = {"hi"};
    }
    icqproto::AppendFrame(m, three);
  }
  ASSERT_TRUE(client.Write(three));
  Message first;
  ASSERT_TRUE(client.Read(first));
  EXPECT_TRUE(inTurn) << "the read was answered only after the turn";
  EXPECT_EQ(first.number, 1u);
  EXPECT_EQ(first.ints, (std::vector<int32_t>{1, 7}));
  // Nothing more comes while the turn lasts.
  Message early;
  EXPECT_FALSE(client.Read(early, std::chrono::milliseconds(200)));
  EXPECT_TRUE(inTurn);
  release = true;
  turn.join();

  Message second, third;
  ASSERT_TRUE(client.Read(second));
  ASSERT_TRUE(client.Read(third));
  EXPECT_EQ(second.number, 2u);
  EXPECT_EQ(second.ints, (std::vector<int32_t>{0}));
  EXPECT_EQ(third.number, 3u);
  EXPECT_EQ(third.ints, (std::vector<int32_t>{1, 7}));
  EXPECT_TRUE(server_.WaitForLog("answered 1 request that read during a long turn of the loop; "
                                 "1 connection waited"));
  // The connection goes on as before.
  Message m;
  m.op = Op::GetVersion;
  m.number = 99;
  ASSERT_TRUE(client.Write(m));
  ASSERT_TRUE(client.Read(m));
  EXPECT_EQ(m.number, 99u);
}

// A list far larger than a socket's buffer, asked together with the next request by a library
// that then waits before it reads: the list comes whole, in order and with its request's
// number, and the next answer only after it.
TEST_F(Served, ALongAnswerGoesOutWholeBeforeTheNextRequestsAnswer) {
  icqtest::RawClient client(path_);
  ASSERT_TRUE(client.Greet(icqproto::Role::Calls));

  std::vector<uint8_t> two;
  Message list;
  list.op = Op::GetOnlineListDetails;
  list.number = 1;
  icqproto::AppendFrame(list, two);
  Message version;
  version.op = Op::GetVersion;
  version.number = 2;
  icqproto::AppendFrame(version, two);
  ASSERT_TRUE(client.Write(two));
  // The server sends what the socket takes meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  Message m;
  std::vector<int32_t> uins;
  do {
    ASSERT_TRUE(client.Read(m));
    EXPECT_EQ(m.number, 1u);
    for (const TBSICQAPI_User &u : m.users)
      uins.push_back(u.UIN);
  } while (m.op == Op::ReplyPart);
  EXPECT_EQ(m.op, Op::Reply);
  ASSERT_EQ(uins.size(), 15000u);
  for (std::size_t i = 0; i < uins.size(); ++i)
    ASSERT_EQ(uins[i], static_cast<int32_t>(10000 + i));
  ASSERT_TRUE(client.Read(m));
  EXPECT_EQ(m.op, Op::Reply);
  EXPECT_EQ(m.number, 2u);
  EXPECT_EQ(m.ints, (std::vector<int32_t>{1, 7}));
}

// A subscriber that does not read while a million changes of state are pushed, more than
// 16 MiB of frames, and then reads: it is still there and gets the latest state, the files in
// order, and sequence numbers that show how much was folded.
TEST_F(Served, ASlowSubscriberGetsItsBacklogFolded) {
  icqtest::RawClient client(path_);
  auto write = [&](const Message &m) { return client.Write(m); };
  auto read = [&](Message &m) { return client.Read(m); };
  Message m;
  ASSERT_TRUE(
      write(icqproto::MakeHello(icqproto::Role::Notifications, icqproto::kNotificationSequence)));
  ASSERT_TRUE(read(m));
  ASSERT_EQ(m.op, Op::Welcome);
  Message subscribe;
  subscribe.op = Op::Subscribe;
  subscribe.number = 1;
  subscribe.ints = {3};
  subscribe.bytes = {ICQAPINotify_AppBarStateChange, ICQAPINotify_FileReceived};
  ASSERT_TRUE(write(subscribe));
  ASSERT_TRUE(read(m));
  ASSERT_EQ(m.op, Op::Reply);
  ASSERT_EQ(m.ints.size(), 2u);
  const auto before = static_cast<uint32_t>(m.ints[1]);

  constexpr int kStates = 1000000, kFiles = 50;
  const int reached = server_.OnLoop([&] {
    int n = 0;
    for (int i = 0; i < kStates; ++i) {
      n += server_.Server().Notify(ICQAPINotify_AppBarStateChange, icqproto::ArgKind::Integer, i);
      if (i % (kStates / kFiles) == 0)
        n += server_.Server().Notify(ICQAPINotify_FileReceived, icqproto::ArgKind::Text, 0,
                                     "file" + std::to_string(i / (kStates / kFiles)));
    }
    return n;
  });
  EXPECT_EQ(reached, kStates + kFiles);
  // A folded notification keeps the latest number folded into it, and goes out where it was
  // first held: the numbers need not rise, but none comes twice.
  int files = 0, frames = 0;
  std::set<uint32_t> numbers;
  int32_t state = -1;
  while (files < kFiles || *numbers.rbegin() != before + kStates + kFiles) {
    ASSERT_TRUE(read(m)) << "after " << frames << " notifications";
    ASSERT_EQ(m.op, Op::Notify);
    ++frames;
    EXPECT_TRUE(numbers.insert(m.number).second) << m.number;
    if (m.ints[0] == ICQAPINotify_FileReceived)
      EXPECT_EQ(m.texts.at(0), "file" + std::to_string(files++));
    else
      state = m.ints[2];
  }
  EXPECT_EQ(state, kStates - 1);
  EXPECT_EQ(files, kFiles);
  EXPECT_LT(frames, kStates / 10) << "folded";
}

TEST_F(Served, AConnectionThatDoesNotGreetIsClosed) {
  server_.OnLoop([&] {
    server_.Server().SetGreetingTimeout(std::chrono::milliseconds(100));
    return 0;
  });
  icqtest::RawClient silent(path_);
  EXPECT_TRUE(silent.HungUp()); // closed by the server, well before the 5 s bound
  EXPECT_TRUE(server_.WaitForLog("did not greet within 100 ms"));
  int version = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&version));
}

TEST_F(Served, MalformedAndStalledConnectionsAreDropped) {
  auto connect = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
  };
  // A header that announces more than a frame may hold.
  int fd = connect();
  const uint8_t huge[] = {0xff, 0xff, 0xff, 0x7f};
  ASSERT_EQ(::send(fd, huge, sizeof(huge), MSG_NOSIGNAL), 4);
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0); // closed by the server
  ::close(fd);
  EXPECT_TRUE(server_.WaitForLog("frame too large"));

  // A request before the greeting.
  fd = connect();
  Message request;
  request.op = Op::GetVersion;
  const auto frame = icqproto::EncodeFrame(request);
  ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));
  std::vector<uint8_t> in(1024);
  const ssize_t n = ::recv(fd, in.data(), in.size(), 0);
  ASSERT_GT(n, 0);
  Message welcome;
  std::size_t used;
  ASSERT_EQ(icqproto::DecodeFrame(in.data(), static_cast<std::size_t>(n), welcome, used),
            icqproto::Status::Ok);
  EXPECT_EQ(welcome.op, Op::Welcome);
  EXPECT_EQ(welcome.ints[2], 0); // refused
  ::close(fd);

  // Part of a frame and then nothing.
  server_.OnLoop([&] {
    server_.Server().SetPartialFrameTimeout(std::chrono::milliseconds(100));
    return 0;
  });
  fd = connect();
  ASSERT_EQ(::send(fd, frame.data(), 3, MSG_NOSIGNAL), 3);
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
  ::close(fd);
  EXPECT_TRUE(server_.WaitForLog("sent part of a frame"));
  // The library still gets its answers.
  int version = 0;
  EXPECT_TRUE(ICQAPICall_GetVersion(&version));
}

TEST(SocketFolder, AFolderOthersCanEnterIsRefused) {
  testsupport::TempFolder folder("icqbridge-server");
  const std::string open = folder.File("open");
  ::mkdir(open.c_str(), 0755);
  LoopServer server(open + "/api.sock", [](const Message &, std::vector<uint8_t> &) {});
  std::string error;
  EXPECT_FALSE(server.Listen(error));
  EXPECT_NE(error.find("0700"), std::string::npos) << error;

  // A missing folder is made private; a socket left by a killed server is replaced.
  const std::string made = folder.File("made");
  {
    LoopServer first(made + "/api.sock", [](const Message &, std::vector<uint8_t> &) {});
    ASSERT_TRUE(first.Listen(error)) << error;
    struct stat st;
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (made + "/api.sock").c_str());
  // Binding creates the socket file, and closing the descriptor does not remove it, so a file with
  // no listener stays behind. The bind also shows that the first server removed its own file,
  // since an existing path would make it fail.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  ::close(stale);
  LoopServer again(made + "/api.sock", [](const Message &, std::vector<uint8_t> &) {});
  EXPECT_TRUE(again.Listen(error)) << error;
}

} // namespace
} // namespace icqbridge
