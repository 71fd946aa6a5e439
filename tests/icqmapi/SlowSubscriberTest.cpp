// A subscriber that reads its notifications more slowly than icqsim pushes them: it gets the
// latest of each change of state, every user changed and every file, in order, and soon; one
// that stops reading altogether is dropped past a bound, saying so.
#include "support/FakeServer.h"
#include "support/Sim.h"

#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using icqtest::Sim;
using testsupport::ChildProcess;

namespace {

// Runs icqsim as a child process and pushes far more at a subscriber than it takes. The first test
// goes through the library: Batch sends console lines to icqsim, the library calls the handlers,
// Record appends each notification to delivered under the mutex, and the test waits for a marker
// pushed last before it compares. The parameterised test subscribes on a raw socket that it never
// reads and follows icqsim's printed lines until the subscriber is dropped. Handlers have to be
// set before registering, and nothing may be pushed after the marker.
constexpr int kMarker = 200;

// The sanitizers' unoptimised builds take some twenty times longer over each console line; a
// quarter of the pushes still far outnumbers what a 2 ms handler can take meanwhile.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kPushes = 50000;
#else
// Delivered one by one at 2 ms each, 200000 notifications would take 400 s, far beyond the 30 s
// that the test waits for the marker.
constexpr int kPushes = 200000;
#endif

struct Delivered {
  int number;
  int64_t value;
  std::string text;
};

std::mutex mutex;
std::condition_variable changed;
std::vector<Delivered> delivered;

// Sleeps before taking the lock, so that a slow handler does not keep the waiting test from the
// mutex. The text is copied into a std::string: it must not be null, and need not outlive the
// call.
void Record(int number, int64_t value, const char *text = "") {
  // The application is slow: every notification costs it 2 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::lock_guard<std::mutex> lock(mutex);
  delivered.push_back({number, value, text});
  changed.notify_all();
}

template <int N> void ICQAPI_CALL OnInteger(int32_t value) {
  Record(N, value);
}
template <int N> void ICQAPI_CALL OnNone() {
  Record(N, 0);
}
void ICQAPI_CALL OnHandle(HWND window) {
  Record(ICQAPINotify_OnlineListHandleChange,
         static_cast<int64_t>(reinterpret_cast<uintptr_t>(window)));
}
template <int N> void ICQAPI_CALL OnText(const char *text) {
  Record(N, 0, text);
}

// The template argument is the number that Record stores, so it has to equal the constant of its
// row: the test looks up values by either. The casts drop the function's type, so nothing checks
// that a handler's signature suits its notification.
const std::vector<std::pair<int, void *>> Handlers = {
    {ICQAPINotify_OnlineListChange, reinterpret_cast<void *>(&OnInteger<0>)},
    {ICQAPINotify_OnlineFullUserDataChange, reinterpret_cast<void *>(&OnInteger<1>)},
    {ICQAPINotify_AppBarStateChange, reinterpret_cast<void *>(&OnInteger<2>)},
    {ICQAPINotify_OnlinePlacementChange, reinterpret_cast<void *>(&OnNone<3>)},
    {ICQAPINotify_OwnerChange, reinterpret_cast<void *>(&OnInteger<4>)},
    {ICQAPINotify_OwnerFullUserDataChange, reinterpret_cast<void *>(&OnNone<5>)},
    {ICQAPINotify_OnlineListHandleChange, reinterpret_cast<void *>(&OnHandle)},
    {ICQAPINotify_FileReceived, reinterpret_cast<void *>(&OnText<8>)},
    {kMarker, reinterpret_cast<void *>(&OnText<kMarker>)},
};

// Writes console lines to icqsim in large pieces rather than one write each.
class Batch {
public:
  explicit Batch(ChildProcess &sim) : sim_(sim) {}
  ~Batch() { Flush(); }
  void Add(const std::string &line) {
    // Lines are separated, not ended, by a newline; a single command given to Send elsewhere has
    // none at its end either.
    text_ += (text_.empty() ? "" : "\n") + line;
    if (text_.size() > 60000) Flush();
  }
  void Flush() {
    // An empty batch sends nothing, so the destructor adds no blank line after an explicit or
    // automatic flush.
    if (!text_.empty()) sim_.Send(text_);
    text_.clear();
  }

private:
  ChildProcess &sim_;
  std::string text_;
};

class SlowSubscriber : public testing::Test {
protected:
  void SetUp() override {
    for (const auto &[number, function] : Handlers)
      ICQAPIUtil_SetUserNotificationFunc(number, function);
  }
  // Runs even when an ASSERT ended the test early, so that no later test inherits the registration
  // or these handlers.
  void TearDown() override {
    ICQAPICall_UnRegisterNotify();
    for (const auto &[number, function] : Handlers)
      ICQAPIUtil_SetUserNotificationFunc(number, nullptr);
  }
};

} // namespace

TEST_F(SlowSubscriber, GetsTheLatestOfEachKindEveryUserAndEveryFile) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  std::vector<BYTE> numbers;
  // Each number has to fit in a byte, which is why the marker is 200 and not something above 255.
  for (const auto &handler : Handlers)
    numbers.push_back(static_cast<BYTE>(handler.first));
  ASSERT_TRUE(ICQAPICall_RegisterNotify(3, static_cast<int>(numbers.size()), numbers.data()));

  constexpr int kUsers = 300, kFiles = 300;
  std::map<int, int64_t> last;
  std::vector<std::string> files;
  {
    // The inner scope matters: the batch's destructor sends the last piece, with the marker in it,
    // before the wait below begins.
    Batch batch(sim.Process());
    for (int i = 0; i < kPushes; ++i) {
      // A file takes the place of the push due at that i. With 200000 pushes the step is 666, so
      // files go out at 0, 666, up to 199800: 301 of them, as the division rounds down. The check
      // compares whole lists and does not depend on the count.
      if (i % (kPushes / kFiles) == 0) {
        files.push_back("f" + std::to_string(i));
        batch.Add("file " + files.back());
        continue;
      }
      const std::string value = std::to_string(i);
      switch (i % 7) {
      case 0:
        batch.Add("notify 0 int " + value);
        // Overwritten each time, so it ends as the value that the subscriber must see last,
        // whatever was folded before it.
        last[0] = i;
        break;
      case 1:
        // Consecutive turns name consecutive users: i = 1 gives 1000, i = 8 gives 1001, and i =
        // 2101 gives 1000 again. A turn lost to a file does no harm, since each user comes up more
        // than twenty times.
        batch.Add("notify 1 int " + std::to_string(1000 + (i / 7) % kUsers));
        break;
      case 2:
        batch.Add("dock " + value);
        last[2] = i;
        break;
      case 3:
        // Notification 3 reaches its handler without a value, so the test can only check that it
        // came at all; the same goes for 5.
        batch.Add("place " + value);
        break;
      case 4:
        batch.Add("notify 4 int " + value);
        last[4] = i;
        break;
      case 5:
        batch.Add("me age " + std::to_string(i % 100));
        break;
      case 6:
        batch.Add("hwnd " + value);
        last[6] = i;
        break;
      }
    }
    batch.Add("notify " + std::to_string(kMarker) + " text end");
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate and the failure message both read delivered while the lock is held.
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(30),
                         [] { return !delivered.empty() && delivered.back().number == kMarker; }))
        << delivered.size() << " notifications delivered, none of them the last one pushed";
  }
  // The wait's lock is released by now, because a handler that is still running needs the mutex in
  // Record.
  ICQAPICall_UnRegisterNotify();

  std::lock_guard<std::mutex> lock(mutex);
  std::map<int, std::vector<int64_t>> values;
  std::set<int64_t> users;
  std::vector<std::string> received;
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    const Delivered &d = delivered[i];
    if (d.number == kMarker) {
      EXPECT_EQ(delivered.size() - 1, i) << "the marker came before others";
    }
    if (d.number == ICQAPINotify_FileReceived) received.push_back(d.text);
    // A set, because a user may be delivered again after a later change; what counts is that none
    // is missing.
    if (d.number == ICQAPINotify_OnlineFullUserDataChange) users.insert(d.value);
    values[d.number].push_back(d.value);
  }
  for (const auto &[number, value] : last) {
    const std::vector<int64_t> &seen = values[number];
    ASSERT_FALSE(seen.empty()) << "notification " << number;
    EXPECT_EQ(value, seen.back()) << "the last value of notification " << number;
    // Together these demand strictly rising values, as they were pushed: 14, 7 fails the first
    // test and 7, 14, 14 the second.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) &&
                std::adjacent_find(seen.begin(), seen.end()) == seen.end())
        << "notification " << number << " went back in time";
  }
  EXPECT_FALSE(values[ICQAPINotify_OnlinePlacementChange].empty());
  EXPECT_FALSE(values[ICQAPINotify_OwnerFullUserDataChange].empty());
  std::set<int64_t> allUsers;
  for (int u = 0; u < kUsers; ++u)
    allUsers.insert(1000 + u);
  EXPECT_EQ(allUsers, users);
  EXPECT_EQ(files, received);
  EXPECT_LT(delivered.size(), static_cast<std::size_t>(kPushes) / 4)
      << "what was pushed while the subscriber was behind should have been folded together";
}

// A subscriber that never reads again, and what it is sent until icqsim gives up on it.
struct Flood {
  // Also becomes the end of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char *name;
  std::function<void(testsupport::ChildProcess &)> push;
  const char *reachedLine; // a line that shows the backlog was not cut short
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const Flood &f, std::ostream *os) {
  *os << f.name;
}

class StoppedSubscriber : public testing::TestWithParam<Flood> {};

TEST_P(StoppedSubscriber, IsDroppedPastTheBoundOfItsBacklog) {
  Sim sim;
  ASSERT_TRUE(sim.Listening());
  int fd = icqtest::SubscribeRaw(
      sim.SocketPath(), {ICQAPINotify_OnlineFullUserDataChange, ICQAPINotify_FileReceived});
  // Past this point the checks are EXPECTs, so that a failure still reaches CloseRaw.
  ASSERT_GE(fd, 0);

  GetParam().push(sim.Process());
  // Seen with one subscriber still counted, this line proves that the drop came near the bound and
  // not long before it.
  EXPECT_TRUE(sim.Process().WaitForLine(GetParam().reachedLine, std::chrono::seconds(20)));
  EXPECT_TRUE(sim.Process().WaitForLine("dropped a subscriber that fell behind by more than "
                                        "65536 files, 65536 users or 16 MiB",
                                        std::chrono::seconds(20)));
  // The socket is still open here, so a count of 0 comes from icqsim's drop and not from the
  // client hanging up.
  sim.Process().Send("file after");
  EXPECT_TRUE(sim.Process().WaitForLine("file \"after\": notify 8 to 0 subscribers"));
  icqtest::CloseRaw(fd);
}

INSTANTIATE_TEST_SUITE_P(SlowSubscriber, StoppedSubscriber,
                         testing::Values(Flood{"ManyFiles",
                                               [](ChildProcess &sim) {
                                                 Batch batch(sim);
                                                 // 70000 is past the bound of 65536 with some to
                                                 // spare, for the files that the socket's buffer
                                                 // takes off the backlog.
                                                 for (int i = 0; i < 70000; ++i)
                                                   batch.Add("file f" + std::to_string(i));
                                               },
                                               "file \"f60000\": notify 8 to 1 subscriber"},
                                         Flood{"ManyUsers",
                                               [](ChildProcess &sim) {
                                                 Batch batch(sim);
                                                 for (int i = 0; i < 70000; ++i) {
                                                   if (i == 60000) batch.Add("file reached");
                                                   // Every number is a different user, since repeated
                                                   // changes of one user would fold into one and never
                                                   // fill the backlog.
                                                   batch.Add("notify 1 int " + std::to_string(i));
                                                 }
                                               },
                                               "file \"reached\": notify 8 to 1 subscriber"},
                                         Flood{"LongFileNames",
                                               [](ChildProcess &sim) {
                                                 // The first leaves the backlog for the socket's
                                                 // buffer,
                                                 // and the fourth is one too many.
                                                 for (char c : std::string("abcd")) {
                                                   if (c == 'c') sim.Send("file reached");
                                                   // Each name is 6 MiB. With the first out of the
                                                   // backlog, the second and third make 12 MiB, and the
                                                   // fourth would make 18, past the bound of 16.
                                                   sim.Send("file " + std::string(6u << 20, c));
                                                 }
                                               },
                                               "file \"reached\": notify 8 to 1 subscriber"}),
                         [](const testing::TestParamInfo<Flood> &info) {
                           return std::string(info.param.name);
                         });
