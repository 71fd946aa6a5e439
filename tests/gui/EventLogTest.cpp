// The eight events of Talvane1 as the client raises them, and the log they leave.
#include "FormFixture.h"

#include <thread>

namespace {

HWND SomeWindow() {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
}

struct TEventCase {
  int Number;
  std::function<bool(int)> Raise;
  String Line;
};

const TEventCase EventCases[] = {
    {0, [](int n) { return fake::Notify(n, 3); }, "OnOnlineListChange, iType = 3"},
    {1, [](int n) { return fake::Notify(n, 1234); }, "OnOnlineFullUserDataChange, UserID = 1234"},
    {2, [](int n) { return fake::Notify(n, -2); }, "OnAppBarStateChange, DockingState = -2"},
    {3, [](int n) { return fake::Notify(n); }, "OnOnlinePlacementChange"},
    {4, [](int n) { return fake::Notify(n, 555); }, "OnOwnerChange"},
    {5, [](int n) { return fake::Notify(n); }, "OnOwnerFullUserDataChange"},
    {6, [](int n) { return fake::Notify(n, SomeWindow()); }, "OnOnlineListHandleChange"},
    {8, [](int n) { return fake::Notify(n, "c:\\incoming\\photo.jpg"); },
     "OnFileReceived, filename = c:\\incoming\\photo.jpg"},
};

class EventLogTest : public FormFixture {
protected:
  void SetUp() override {
    FormFixture::SetUp();
    form->btnRegisterNotify->Click();
  }
};

TEST_F(EventLogTest, EachEventAppendsItsLineAndTheLogOnlyGrows) {
  std::vector<String> expected;
  for (const TEventCase &row : EventCases) {
    ASSERT_TRUE(row.Raise(row.Number)) << "nothing installed for " << row.Number;
    expected.push_back(row.Line);
    EXPECT_EQ(Lines(*form->lstLog), expected) << "after notification " << row.Number;
  }
  // Other buttons leave the log alone.
  form->btnGetOnlineListDetails->Click();
  form->btnGetDockingState->Click();
  EXPECT_EQ(Lines(*form->lstLog), expected);
  EXPECT_EQ(headless::StateOf(*form->lstLog).items, expected);
}

TEST_F(EventLogTest, EventsBeforeRegisterNotifyAreNotDelivered) {
  form.reset();
  fake::Reset();
  auto fresh = std::make_unique<TForm1>(nullptr);
  EXPECT_FALSE(fake::Notify(0, 1));
  EXPECT_TRUE(Lines(*fresh->lstLog).empty());
}

// Notifications come on the client library's thread: their lines wait for the GUI thread and
// then appear all, in the order they arrived.
TEST_F(EventLogTest, LinesFromAnotherThreadArriveInOrderOnTheGuiThread) {
  constexpr int Count = 200;
  std::thread client([] {
    for (int i = 0; i < Count; ++i)
      fake::Notify(0, i);
  });
  client.join();
  EXPECT_TRUE(Lines(*form->lstLog).empty());
  EXPECT_EQ(headless::PendingChanges(), Count);

  Application->ProcessMessages();

  std::vector<String> expected;
  for (int i = 0; i < Count; ++i)
    expected.push_back("OnOnlineListChange, iType = " + IntToStr(i));
  EXPECT_EQ(Lines(*form->lstLog), expected);
  EXPECT_EQ(headless::StateOf(*form->lstLog).items, expected);
}

// A change queued behind the notification's line, for the same list, shows whether the queue
// still ran what was meant for the list once the form was gone.
TEST_F(EventLogTest, LinesQueuedForAFormThatIsGoneAreDropped) {
  bool ranAfterwards = false;
  std::thread client([&] {
    fake::Notify(8, "late.txt");
    form->lstLog->Synchronize([&ranAfterwards] { ranAfterwards = true; });
  });
  client.join();
  EXPECT_EQ(headless::PendingChanges(), 2);
  form.reset();
  Application->ProcessMessages();
  EXPECT_FALSE(ranAfterwards);
  EXPECT_EQ(headless::PendingChanges(), 0);
}

// The same two changes for a form that lives: both run, the line first.
TEST_F(EventLogTest, LinesQueuedForALiveFormRunInOrder) {
  std::vector<String> linesWhenTheMarkRan;
  std::thread client([&] {
    fake::Notify(8, "late.txt");
    form->lstLog->Synchronize([&] { linesWhenTheMarkRan = Lines(*form->lstLog); });
  });
  client.join();
  Application->ProcessMessages();
  EXPECT_EQ(linesWhenTheMarkRan, std::vector<String>{"OnFileReceived, filename = late.txt"});
}

// The log follows its newest line: each line added is the one scrolled into view.
TEST_F(EventLogTest, TheLogFollowsItsNewestLine) {
  EXPECT_EQ(headless::StateOf(*form->lstLog).shownItem, -1);
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(fake::Notify(0, i));
    EXPECT_EQ(headless::StateOf(*form->lstLog).shownItem, i);
  }
  form->lstLog->Items->Clear();
  EXPECT_EQ(headless::StateOf(*form->lstLog).shownItem, -1);
}

} // namespace
