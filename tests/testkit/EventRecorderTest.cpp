// The event recorder itself: which line a wait takes (a whole value, or any value for a name
// alone, never the start of a longer number or name), that waits go on after the last line
// found, and that a line recorded on another thread wakes a wait.
#include <EventRecorder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using talvane::testing::TEventRecorder;
using namespace std::chrono_literals;

struct MatchCase {
  const char *name;
  const char *wanted;
  // The line the wait takes, or none.
  const char *found;
};

void PrintTo(const MatchCase &c, std::ostream *os) {
  *os << c.name;
}

// Recorded in this order: OnlineListChange 10, OnlineListChange 1, OnlineListHandleChange 0x1,
// OwnerFullUserDataChange, FileReceived [a b].
const MatchCase MatchCases[] = {
    {"WholeValue", "OnlineListChange 1", "OnlineListChange 1"},
    {"NameAlone", "OnlineListChange", "OnlineListChange 10"},
    {"NameAndSpace", "OnlineListChange ", "OnlineListChange 10"},
    {"EventWithoutValue", "OwnerFullUserDataChange", "OwnerFullUserDataChange"},
    {"StartOfAName", "OwnerFullUser", nullptr},
    {"StartOfAValue", "OnlineListHandleChange 0x", nullptr},
    {"NameInBrackets", "FileReceived [a b]", "FileReceived [a b]"},
    {"NameWithoutItsBracket", "FileReceived [a b", nullptr},
    {"NoSuchEvent", "OwnerChange", nullptr},
};

class Waits : public testing::TestWithParam<MatchCase> {};

TEST_P(Waits, TakeTheLineThatNamesTheEventAndWholeValues) {
  TEventRecorder events;
  events.OnlineListChange(10);
  events.OnlineListChange(1);
  events.OnlineListHandleChange(reinterpret_cast<TEventWindowHandle>(1));
  events.OwnerFullUserDataChange();
  events.FileReceived("a b");
  const std::optional<std::string> line = events.WaitFor(GetParam().wanted, 50ms);
  if (GetParam().found)
    EXPECT_EQ(line, std::optional<std::string>(GetParam().found));
  else
    EXPECT_FALSE(line) << *line;
}

INSTANTIATE_TEST_SUITE_P(EventRecorder, Waits, testing::ValuesIn(MatchCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EventRecorder, EachEventIsOneLineInTheOrderTheyCame) {
  TEventRecorder events;
  events.AppBarStateChange(-9);
  events.OnlinePlacementChange();
  events.OwnerChange(1003);
  events.OnlineFullUserDataChange(1002);
  events.OnlineListHandleChange(reinterpret_cast<TEventWindowHandle>(0xcafe));
  events.FileReceived("");
  EXPECT_EQ(events.Entries(),
            (std::vector<std::string>{"AppBarStateChange -9", "OnlinePlacementChange",
                                      "OwnerChange 1003", "OnlineFullUserDataChange 1002",
                                      "OnlineListHandleChange 0xcafe", "FileReceived []"}));
}

TEST(EventRecorder, AWaitGoesOnAfterTheLineTheLastOneFound) {
  TEventRecorder events;
  events.OwnerChange(1);
  events.OwnerChange(2);
  EXPECT_EQ(events.WaitFor("OwnerChange 2", 50ms), std::optional<std::string>("OwnerChange 2"));
  // The first line is behind the last wait now.
  EXPECT_FALSE(events.WaitFor("OwnerChange 1", 50ms));
  // From an index, a wait looks back too, and the next one goes on after what it found.
  EXPECT_EQ(events.WaitFrom(0, "OwnerChange", 50ms), std::optional<std::size_t>(0));
  events.OwnerChange(3);
  EXPECT_EQ(events.WaitFor("OwnerChange", 50ms), std::optional<std::string>("OwnerChange 3"));
}

TEST(EventRecorder, ALineFromAnotherThreadWakesTheWait) {
  TEventRecorder events;
  std::thread raiser([&] {
    std::this_thread::sleep_for(20ms);
    events.OnlineListChange(1);
  });
  EXPECT_EQ(events.WaitFor("OnlineListChange 1", 10s),
            std::optional<std::string>("OnlineListChange 1"));
  raiser.join();
}

} // namespace
