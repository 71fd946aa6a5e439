// The recording fake itself: a result scripted for one function reaches that function alone,
// and a name that is no function of the API is refused instead of scripting nothing.
#include <FakeIcqApi.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// One function of the API under test: the name keys the scripted results and also labels the test
// and its failures, so it has to match the function that the callable really calls.
struct ApiFunction {
  const char *name;
  std::function<BOOL()> call;
};

void PrintTo(const ApiFunction &f, std::ostream *os) {
  *os << f.name;
}

// Arguments for the calls in the table below. The tests look at return values alone, so these
// objects are shared between calls and what a call leaves in them is not checked.
int Number;
HWND Window;
TBSICQAPI_User UserRecord;
TBSICQAPI_User *OwnerRecord;
TBSICQAPI_User *Users;
TBSICQAPI_Group *Groups;
TBSICQAPI_FireWallData Firewall;
const BYTE Numbers[] = {0};

// Both suites walk this table, so a function left out of it is neither scripted nor checked for
// picking up another one's result.
const ApiFunction ApiFunctions[] = {
    {"ICQAPICall_GetVersion", [] { return ICQAPICall_GetVersion(&Number); }},
    {"ICQAPICall_RegisterNotify", [] { return ICQAPICall_RegisterNotify(1, 1, Numbers); }},
    {"ICQAPICall_UnRegisterNotify", [] { return ICQAPICall_UnRegisterNotify(); }},
    {"ICQAPICall_GetFullOwnerData", [] { return ICQAPICall_GetFullOwnerData(&OwnerRecord, 1); }},
    {"ICQAPICall_GetFullUserData", [] { return ICQAPICall_GetFullUserData(&UserRecord, 1); }},
    {"ICQAPICall_GetOnlineListDetails",
     [] { return ICQAPICall_GetOnlineListDetails(&Number, &Users); }},
    {"ICQAPICall_GetGroupOnlineListDetails",
     [] { return ICQAPICall_GetGroupOnlineListDetails(&Number, &Groups); }},
    {"ICQAPICall_GetDockingState", [] { return ICQAPICall_GetDockingState(&Number); }},
    {"ICQAPICall_GetOnlineListPlacement",
     [] { return ICQAPICall_GetOnlineListPlacement(&Number); }},
    {"ICQAPICall_GetOnlineListType", [] { return ICQAPICall_GetOnlineListType(&Number); }},
    {"ICQAPICall_GetWindowHandle", [] { return ICQAPICall_GetWindowHandle(&Window); }},
    {"ICQAPICall_GetFirewallSettings", [] { return ICQAPICall_GetFirewallSettings(&Firewall); }},
    {"ICQAPICall_SendMessage", [] { return ICQAPICall_SendMessage(1, "text"); }},
    {"ICQAPICall_SendFile", [] { return ICQAPICall_SendFile(1, "file"); }},
    {"ICQAPICall_SendExternal", [] { return ICQAPICall_SendExternal(1, "a", "b", TRUE); }},
    {"ICQAPICall_SetOwnerState", [] { return ICQAPICall_SetOwnerState(1); }},
    {"ICQAPICall_SetOwnerPhoneState", [] { return ICQAPICall_SetOwnerPhoneState(1); }},
};

class FakeApiResult : public ::testing::TestWithParam<ApiFunction> {
protected:
  // The scripted results outlive a test, so each one starts from a reset fake; otherwise a 5 left
  // by an earlier case would show up in a later one.
  void SetUp() override { fake::Reset(); }
};

TEST_P(FakeApiResult, ReachesTheFunctionNamedAndNoOther) {
  // 5 is neither TRUE nor FALSE, so the check holds only if the scripted value itself comes back,
  // not just some non-zero answer.
  fake::Api().Results[GetParam().name] = 5;
  for (const ApiFunction &f : ApiFunctions)
    EXPECT_EQ(f.call(), std::string_view(f.name) == GetParam().name ? 5 : TRUE) << f.name;
}

TEST_P(FakeApiResult, ResetForgetsIt) {
  // FALSE differs from the TRUE that an unscripted call returns, so a result that survived the
  // reset would be seen.
  fake::Api().Results[GetParam().name] = FALSE;
  fake::Reset();
  EXPECT_EQ(GetParam().call(), TRUE);
}

// The names serve as test name suffixes, where GoogleTest takes letters, digits and underscores
// only, and no duplicates. The refused names further down include a space and an empty string, so
// they keep the default numbering.
INSTANTIATE_TEST_SUITE_P(EveryFunction, FakeApiResult, ::testing::ValuesIn(ApiFunctions),
                         [](const auto &info) { return std::string(info.param.name); });

class FakeApiUnknownName : public ::testing::TestWithParam<const char *> {};

TEST_P(FakeApiUnknownName, IsRefusedWithTheName) {
  fake::Reset();
  try {
    fake::Api().Results[GetParam()] = FALSE;
    ADD_FAILURE() << "no exception for \"" << GetParam() << '"';
  } catch (const std::invalid_argument &e) {
    // The name is looked for with its quotes. For the empty name that means finding "" in the
    // message, where a bare empty string would be found in any text; for the name ending in a
    // space, the space must be there too.
    EXPECT_NE(std::string(e.what()).find('"' + std::string(GetParam()) + '"'), std::string::npos)
        << e.what();
  }
  // Nothing was scripted on the way.
  for (const ApiFunction &f : ApiFunctions)
    EXPECT_EQ(f.call(), TRUE) << f.name;
}

// Misspelt, without the prefix, in the wrong case, the functions that return nothing, and
// nothing at all.
INSTANTIATE_TEST_SUITE_P(Names, FakeApiUnknownName,
                         ::testing::Values("ICQAPICall_SendMesage", "SendMessage",
                                           "icqapicall_sendmessage", "ICQAPICall_SendMessage ",
                                           "ICQAPIUtil_FreeUser",
                                           "ICQAPIUtil_SetUserNotificationFunc", ""));

} // namespace
