#include "TalvaneTestSupport.h"

#include <EventRecorder.h>

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>

namespace {

using talvane::testing::TEventRecorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TalvaneRegister = TalvaneFixture;

TEST_F(TalvaneRegister, InstallsEightFunctionsThenSubscribesToTheirNumbers) {
  fake::Api().Version = 31;
  EXPECT_TRUE(Talvane->RegisterNotify());
  EXPECT_THAT(
      fake::Api().Calls,
      ElementsAre("ICQAPIUtil_SetUserNotificationFunc(0)", "ICQAPIUtil_SetUserNotificationFunc(1)",
                  "ICQAPIUtil_SetUserNotificationFunc(2)", "ICQAPIUtil_SetUserNotificationFunc(3)",
                  "ICQAPIUtil_SetUserNotificationFunc(4)", "ICQAPIUtil_SetUserNotificationFunc(5)",
                  "ICQAPIUtil_SetUserNotificationFunc(6)", "ICQAPIUtil_SetUserNotificationFunc(8)",
                  "ICQAPICall_GetVersion", "ICQAPICall_RegisterNotify(31, 8, [0 1 2 3 4 5 6 8])"));
  EXPECT_EQ(fake::Api().Installed.count(7), 0u);
  for (auto [number, function] : fake::Api().Installed)
    EXPECT_NE(function, nullptr) << number;
}

TEST_F(TalvaneRegister, FailedSubscriptionReturnsFalseAndLeavesTheFunctionsInstalled) {
  fake::Api().Results["ICQAPICall_RegisterNotify"] = FALSE;
  EXPECT_FALSE(Talvane->RegisterNotify());
  EXPECT_EQ(fake::Api().Installed.size(), 8u);
}

TEST_F(TalvaneRegister, SubscribingAgainInstallsAndSubscribesAgain) {
  Talvane->RegisterNotify();
  fake::Api().Calls.clear();
  fake::Api().Results["ICQAPICall_RegisterNotify"] = 42;
  EXPECT_TRUE(Talvane->RegisterNotify());
  EXPECT_EQ(fake::Api().Calls.size(), 10u);
}

TEST_F(TalvaneRegister, DockingChangesGoThroughThePublicAppBarStateChange) {
  Talvane->RegisterNotify();
  EXPECT_EQ(fake::Api().Installed[ICQAPINotify_AppBarStateChange],
            reinterpret_cast<void *>(&AppBarStateChange));
  TEventRecorder recorder;
  recorder.Bind(*Talvane);
  AppBarStateChange(4);
  EXPECT_THAT(recorder.Entries(), ElementsAre("AppBarStateChange 4"));
}

// ---- Each notification raises its own event, and only that one

struct NotificationCase {
  const char *name;
  std::function<bool()> notify;
  const char *event;
};

void PrintTo(const NotificationCase &c, std::ostream *os) {
  *os << c.name;
}

HWND Handle(std::uintptr_t value) {
  return reinterpret_cast<HWND>(value);
}

const NotificationCase NotificationCases[] = {
    {"OnlineListChange", [] { return fake::Notify(0, 2); }, "OnlineListChange 2"},
    {"OnlineListChangeNegative", [] { return fake::Notify(0, -1); }, "OnlineListChange -1"},
    {"OnlineFullUserDataChange", [] { return fake::Notify(1, 123456); },
     "OnlineFullUserDataChange 123456"},
    {"AppBarStateChange", [] { return fake::Notify(2, 3); }, "AppBarStateChange 3"},
    {"OnlinePlacementChange", [] { return fake::Notify(3); }, "OnlinePlacementChange"},
    {"OwnerChange", [] { return fake::Notify(4, 99); }, "OwnerChange 99"},
    {"OwnerFullUserDataChange", [] { return fake::Notify(5); }, "OwnerFullUserDataChange"},
    {"OnlineListHandleChange", [] { return fake::Notify(6, Handle(0x7A3B0C1D)); },
     "OnlineListHandleChange 0x7a3b0c1d"},
    {"FileReceived", [] { return fake::Notify(8, "c:\\incoming\\photo.jpg"); },
     R"(FileReceived [c:\incoming\photo.jpg])"},
    {"FileReceivedEmpty", [] { return fake::Notify(8, ""); }, "FileReceived []"},
    {"FileReceivedNull", [] { return fake::Notify(8, static_cast<const char *>(nullptr)); },
     "FileReceived []"},
};

class TalvaneNotification : public TalvaneFixture,
                            public ::testing::WithParamInterface<NotificationCase> {
protected:
  void SetUp() override {
    TalvaneFixture::SetUp();
    ASSERT_TRUE(Talvane->RegisterNotify());
  }
  TEventRecorder recorder;
};

TEST_P(TalvaneNotification, RaisesOnlyItsOwnEventWithItsArgument) {
  recorder.Bind(*Talvane);
  ASSERT_TRUE(GetParam().notify());
  EXPECT_THAT(recorder.Entries(), ElementsAre(GetParam().event));
}

TEST_P(TalvaneNotification, DoesNothingWithoutAHandler) {
  recorder.Bind(*Talvane);
  Talvane->OnOnlineListChange = {};
  Talvane->OnOnlineFullUserDataChange = {};
  Talvane->OnAppBarStateChange = {};
  Talvane->OnOnlinePlacementChange = {};
  Talvane->OnOwnerChange = {};
  Talvane->OnOwnerFullUserDataChange = {};
  Talvane->OnOnlineListHandleChange = {};
  Talvane->OnFileReceived = {};
  ASSERT_TRUE(GetParam().notify());
  EXPECT_THAT(recorder.Entries(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryNumber, TalvaneNotification, ::testing::ValuesIn(NotificationCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TalvaneRegister, FileNotificationWithoutAHandlerNeverReadsTheText) {
  Talvane->RegisterNotify();
  // An address that cannot be read: copying the text would crash the test.
  const char *unreadable = reinterpret_cast<const char *>(static_cast<std::uintptr_t>(8));
  EXPECT_TRUE(fake::Notify(ICQAPINotify_FileReceived, unreadable));
}

TEST_F(TalvaneRegister, EventsReachTheHandlersAssignedAfterSubscribing) {
  Talvane->RegisterNotify();
  TEventRecorder recorder;
  fake::Notify(0, 1);
  recorder.Bind(*Talvane);
  fake::Notify(1, 2);
  fake::Notify(4, 3);
  EXPECT_THAT(recorder.Entries(), ElementsAre("OnlineFullUserDataChange 2", "OwnerChange 3"));
}

} // namespace
