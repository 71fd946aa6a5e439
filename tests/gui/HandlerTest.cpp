// Each button of the form against the recording fake: what the boxes hold, what the fake
// returns, the calls it then sees, the message box and the result lines expected.
#include "FormFixture.h"

#include <functional>
#include <optional>
#include <ostream>
#include <utility>

namespace {

using TEditMember = TEdit *TForm1::*;
using TEdits = std::vector<std::pair<TEditMember, String>>;

// Plain stands for an mtCustom box with no icon and the application's title, Information for an
// mtInformation box with its own icon and title. The test body maps each kind to those three
// checks.
enum class TBoxKind { Plain, Information };

struct TExpectedBox {
  TBoxKind Kind;
  String Text;
};

// One row is one click on a fresh form. Empty fields do not all mean the same: empty Calls demands
// that the library is not called, empty OnlineLines demands that the list is left untouched, and
// empty After checks no box at all.
struct THandlerCase {
  const char *Name;
  // A pointer to member, because the table is built before any form exists and each test applies
  // the row to its own form.
  TButton *TForm1::*Button;
  TEdits Before;                                // typed into the boxes before the click
  // An empty function leaves the fake as the fixture's reset left it.
  std::function<void(fake::TFakeApi &)> Script; // what the fake answers
  // Compared whole, so order, arguments and the absence of further calls all count.
  std::vector<std::string> Calls;
  std::optional<TExpectedBox> Box; // none: no message box
  std::vector<String> OnlineLines; // lstOnlineUsers afterwards
  TEdits After;                    // what the boxes then hold
};

// Keeps failure output to the row's name instead of a dump of the structure.
void PrintTo(const THandlerCase &row, std::ostream *out) {
  *out << row.Name;
}

// Notification 7 is skipped, so eight functions are installed and the last call passes a count of
// 8 with the list 0 to 6 and 8. All of them are installed before registration. The failing row
// expects this same list, so a refused registration is neither retried nor followed by any
// clean-up call.
const std::vector<std::string> RegisterCalls = {
    "ICQAPIUtil_SetUserNotificationFunc(0)",
    "ICQAPIUtil_SetUserNotificationFunc(1)",
    "ICQAPIUtil_SetUserNotificationFunc(2)",
    "ICQAPIUtil_SetUserNotificationFunc(3)",
    "ICQAPIUtil_SetUserNotificationFunc(4)",
    "ICQAPIUtil_SetUserNotificationFunc(5)",
    "ICQAPIUtil_SetUserNotificationFunc(6)",
    "ICQAPIUtil_SetUserNotificationFunc(8)",
    "ICQAPICall_GetVersion",
    "ICQAPICall_RegisterNotify(7, 8, [0 1 2 3 4 5 6 8])"};

// A record with every displayed field filled in, so that a box left unfilled shows up in the
// comparison with OwnerShown. The user rows reuse it with another UIN.
TBSICQAPI_User Owner() {
  TBSICQAPI_User user = fake::MakeUser(1111, "Olga", "Owner");
  // The address is 0xC0A80001, or 3232235521 unsigned; less 4294967296 that gives -1062731519. The
  // IP box is expected to show this signed decimal, not dotted notation.
  user.IP = -1062731519; // 192.168.0.1 read as a signed number
  std::strcpy(user.Nickname, "olly");
  std::strcpy(user.Email, "olga@example.com");
  std::strcpy(user.City, "Oslo");
  std::strcpy(user.State, "Oslo");
  std::strcpy(user.Country, "Norway");
  std::strcpy(user.HomePage, "http://olga.example.com");
  user.Age = 33;
  std::strcpy(user.Phone, "555-0100");
  // No box is expected to show these. The value 99 occurs nowhere in OwnerShown, so it would stand
  // out if it reached one.
  user.Value1 = user.Value2 = user.Value3 = user.Value4 = 99;
  return user;
}

// The UIN entry must stay first, since the GetFullUserData row replaces element 0. The table must
// also stay above HandlerCases, which copies it while being initialised: objects in one source
// file are initialised from top to bottom.
const TEdits OwnerShown = {
    {&TForm1::edtUIN, "1111"},       {&TForm1::edtIP, "-1062731519"},
    {&TForm1::edtNickname, "olly"},  {&TForm1::edtFirstname, "Olga"},
    {&TForm1::edtLastname, "Owner"}, {&TForm1::edtEmail, "olga@example.com"},
    {&TForm1::edtCity, "Oslo"},      {&TForm1::edtState, "Oslo"},
    {&TForm1::edtCountry, "Norway"}, {&TForm1::edtHomePage, "http://olga.example.com"},
    {&TForm1::edtAge, "33"},         {&TForm1::edtPhone, "555-0100"},
};

// Takes the list of boxes from OwnerShown, so a box added there is covered here too. The failing
// owner row first fills the boxes with "42" and "stale" and then expects "0" and "", which proves
// they were overwritten and not merely empty from the start.
TEdits AllUserBoxes(const String &number, const String &text) {
  TEdits edits;
  for (const auto &[member, shown] : OwnerShown) {
    bool numeric =
        member == &TForm1::edtUIN || member == &TForm1::edtIP || member == &TForm1::edtAge;
    edits.emplace_back(member, numeric ? number : text);
  }
  return edits;
}

// Makes one library function report failure and leaves the others alone. The lambda keeps only the
// pointer, so the name must outlive the table, as a string literal does.
auto Fails(const char *function) {
  return [function](fake::TFakeApi &api) { api.Results[function] = FALSE; };
}

auto Docking(int state) {
  return [state](fake::TFakeApi &api) { api.DockingState = state; };
}

// Builds a group that points at the caller's vector without owning it. The vector must outlive the
// group and must not be resized meanwhile. Without members, the value-initialised structure keeps
// a zero Count and a null Users.
TBSICQAPI_Group Group(const char *name, std::vector<TBSICQAPI_User> *members = nullptr) {
  TBSICQAPI_Group group{};
  std::strcpy(group.Name, name);
  if (members) {
    group.Count = static_cast<int>(members->size());
    group.Users = members->data();
  }
  return group;
}

// Not const, because the group holds a mutable pointer to the users. At namespace scope it is
// still alive when the script's group is read during the click.
std::vector<TBSICQAPI_User> FamilyMembers = {fake::MakeUser(7, "Kim", "Kin"),
                                             fake::MakeUser(8, "Lee", "Kin")};

// The owner's record is fetched after the version query and then released. When the fetch fails,
// the row lists only the first two calls, so nothing is released.
const std::vector<std::string> OwnerCalls = {
    "ICQAPICall_GetVersion", "ICQAPICall_GetFullOwnerData(7)", "ICQAPIUtil_FreeUser"};
// The same number is reached from "1234" and from "$4D2", as 4 * 256 + 13 * 16 + 2 = 1234. The
// failing row uses this list too, so there the release is expected even after a failed fetch,
// unlike for the owner.
const std::vector<std::string> UserCalls = {
    "ICQAPICall_GetVersion", "ICQAPICall_GetFullUserData(1234, 7)", "ICQAPIUtil_FreeUser"};
// For rows where the click must stop before the library, without even a version query: an empty,
// malformed or -1 user number, and the button that does nothing.
const std::vector<std::string> NoCalls = {};

TExpectedBox Plain(const String &text) {
  return {TBoxKind::Plain, text};
}
TExpectedBox Info(const String &text) {
  return {TBoxKind::Information, text};
}

// Names become part of the test names, so they must be unique and hold only letters, digits and
// underscores. Boxes not listed in a row keep their designed text, which is why "This is my
// message ..." appears in calls although no row types it.
const THandlerCase HandlerCases[] = {
    {"RegisterNotify", &TForm1::btnRegisterNotify, {}, {}, RegisterCalls, {}, {}, {}},
    {"RegisterNotifyFails",
     &TForm1::btnRegisterNotify,
     {},
     Fails("ICQAPICall_RegisterNotify"),
     RegisterCalls,
     Plain("RegisterNotify error"),
     {},
     {}},

    {"GetFullOwnerData",
     &TForm1::btnGetFullOwnerData,
     {},
     [](fake::TFakeApi &api) { api.Owner = Owner(); },
     OwnerCalls,
     {},
     {},
     OwnerShown},
    {"GetFullOwnerDataFailsFillsZeroesAndSaysSo",
     &TForm1::btnGetFullOwnerData,
     AllUserBoxes("42", "stale"),
     Fails("ICQAPICall_GetFullOwnerData"),
     {"ICQAPICall_GetVersion", "ICQAPICall_GetFullOwnerData(7)"},
     Plain("GetFullOwnerData failed"),
     {},
     AllUserBoxes("0", "")},

    {"GetFullUserData",
     &TForm1::btnGetFullUserData,
     {{&TForm1::edtUIN, "1234"}},
     [](fake::TFakeApi &api) {
       // The user is assigned first, so that there is a record whose UIN can then be changed to
       // the number asked for.
       api.User = Owner();
       api.User->UIN = 1234;
     },
     UserCalls,
     {},
     {},
     [] {
       // Runs once, while the table is initialised: a copy of the owner's boxes in which only the
       // UIN differs.
       TEdits shown = OwnerShown;
       shown[0].second = "1234";
       return shown;
     }()},
    {"GetFullUserDataReadsHex",
     &TForm1::btnGetFullUserData,
     {{&TForm1::edtUIN, "$4D2"}},
     {},
     UserCalls,
     {},
     {},
     {}},
    {"GetFullUserDataEmptyNumber",
     &TForm1::btnGetFullUserData,
     {{&TForm1::edtUIN, ""}},
     {},
     NoCalls,
     Plain("Enter the user's ICQ#"),
     {},
     {}},
    {"GetFullUserDataNotANumber",
     &TForm1::btnGetFullUserData,
     {{&TForm1::edtUIN, "12a"}},
     {},
     NoCalls,
     Plain("Enter the user's ICQ#"),
     {},
     {}},
    {"GetFullUserDataMinusOne",
     &TForm1::btnGetFullUserData,
     {{&TForm1::edtUIN, "-1"}},
     {},
     NoCalls,
     Plain("Enter the user's ICQ#"),
     {},
     {}},
    {"GetFullUserDataFailsLeavesBoxes",
     &TForm1::btnGetFullUserData,
     {{&TForm1::edtUIN, "1234"}, {&TForm1::edtCity, "Rome"}},
     Fails("ICQAPICall_GetFullUserData"),
     UserCalls,
     Plain("GetUserData failed"),
     {},
     {{&TForm1::edtUIN, "1234"}, {&TForm1::edtCity, "Rome"}}},

    {"SendFile",
     &TForm1::btnSendFile,
     {{&TForm1::edtUserID, "5"}},
     {},
     {"ICQAPICall_SendFile(5, \"c:\\autoexec.bat\")"},
     {},
     {},
     {}},
    {"SendFileEmptyUserGoesToZero",
     &TForm1::btnSendFile,
     {{&TForm1::edtUserID, ""}, {&TForm1::edtFiles, "a.txt,b.txt"}},
     {},
     {"ICQAPICall_SendFile(0, \"a.txt,b.txt\")"},
     {},
     {},
     {}},
    {"SendURL",
     &TForm1::Button2,
     {{&TForm1::edtUserID, "5"}},
     {},
     {"ICQAPICall_SendMessage(5, \"http://www.example.com/\")"},
     {},
     {},
     {}},
    {"SendMessage",
     &TForm1::btnSendMessage,
     {{&TForm1::edtUserID, " 42"}},
     {},
     {"ICQAPICall_SendMessage(42, \"This is my message ...\")"},
     {},
     {},
     {}},
    {"SendMessageHexUser",
     &TForm1::btnSendMessage,
     {{&TForm1::edtUserID, "0x10"}},
     {},
     {"ICQAPICall_SendMessage(16, \"This is my message ...\")"},
     {},
     {},
     {}},
    {"SendMessageEmptyUserGoesToZero",
     &TForm1::btnSendMessage,
     {{&TForm1::edtUserID, ""}},
     {},
     {"ICQAPICall_SendMessage(0, \"This is my message ...\")"},
     {},
     {},
     {}},
    {"SendMessageNonNumericUserGoesToZero",
     &TForm1::btnSendMessage,
     {{&TForm1::edtUserID, "bob"}, {&TForm1::edtMessage, "hi"}},
     {},
     {"ICQAPICall_SendMessage(0, \"hi\")"},
     {},
     {},
     {}},
    {"SendMessageFailureIsIgnored",
     &TForm1::btnSendMessage,
     {{&TForm1::edtUserID, "5"}},
     Fails("ICQAPICall_SendMessage"),
     {"ICQAPICall_SendMessage(5, \"This is my message ...\")"},
     {},
     {},
     {}},
    {"SendExternalDoesNothing",
     &TForm1::btnSendExternal,
     {{&TForm1::edtUserID, "5"}},
     {},
     NoCalls,
     {},
     {},
     {}},

    {"DockingFloating",
     &TForm1::btnGetDockingState,
     {},
     Docking(0),
     {"ICQAPICall_GetDockingState"},
     Plain("Docking state: floating"),
     {},
     {}},
    {"DockingRight",
     &TForm1::btnGetDockingState,
     {},
     Docking(1),
     {"ICQAPICall_GetDockingState"},
     Plain("Docking state: docked right"),
     {},
     {}},
    {"DockingLeft",
     &TForm1::btnGetDockingState,
     {},
     Docking(2),
     {"ICQAPICall_GetDockingState"},
     Plain("Docking state: docked left"),
     {},
     {}},
    {"DockingTop",
     &TForm1::btnGetDockingState,
     {},
     Docking(3),
     {"ICQAPICall_GetDockingState"},
     Plain("Docking state: docked top"),
     {},
     {}},
    {"DockingBottom",
     &TForm1::btnGetDockingState,
     {},
     Docking(4),
     {"ICQAPICall_GetDockingState"},
     Plain("Docking state: docked bottom"),
     {},
     {}},
    {"DockingUnknownHasNoName",
     &TForm1::btnGetDockingState,
     {},
     Docking(7),
     {"ICQAPICall_GetDockingState"},
     Plain("Docking state: "),
     {},
     {}},
    {"DockingFails",
     &TForm1::btnGetDockingState,
     {},
     Fails("ICQAPICall_GetDockingState"),
     {"ICQAPICall_GetDockingState"},
     Plain("Unable to retrieve docking state."),
     {},
     {}},

    {"PlacementAbove",
     &TForm1::btnGetOnlineListPlacement,
     {},
     [](fake::TFakeApi &api) { api.Placement = 1; },
     {"ICQAPICall_GetOnlineListPlacement"},
     Info("Online tab is above the contact list."),
     {},
     {}},
    {"PlacementNotAboveWhenNothingWritten",
     &TForm1::btnGetOnlineListPlacement,
     {},
     {},
     {"ICQAPICall_GetOnlineListPlacement"},
     Info("Online tab is NOT above the contact list."),
     {},
     {}},
    {"PlacementFails",
     &TForm1::btnGetOnlineListPlacement,
     {},
     [](fake::TFakeApi &api) {
       // The placement is set although the call fails. A handler that ignored the result would
       // then report the tab as above the list instead of showing the error.
       api.Placement = 1;
       api.Results["ICQAPICall_GetOnlineListPlacement"] = FALSE;
     },
     {"ICQAPICall_GetOnlineListPlacement"},
     Plain("Unable to retrieve online list placement."),
     {},
     {}},

    {"ListTypeGroup",
     &TForm1::btnGetOnlineListType,
     {},
     [](fake::TFakeApi &api) { api.ListType = 2; },
     {"ICQAPICall_GetOnlineListType"},
     Info("List shown in the ICQ Client main window: group mode"),
     {},
     {}},
    {"ListTypeRegularWhenNothingWritten",
     &TForm1::btnGetOnlineListType,
     {},
     {},
     {"ICQAPICall_GetOnlineListType"},
     Info("List shown in the ICQ Client main window: regular mode"),
     {},
     {}},
    {"ListTypeFails",
     &TForm1::btnGetOnlineListType,
     {},
     Fails("ICQAPICall_GetOnlineListType"),
     {"ICQAPICall_GetOnlineListType"},
     Plain("Unable to retrieve online list type."),
     {},
     {}},

    {"OnlineListDetails",
     &TForm1::btnGetOnlineListDetails,
     {},
     [](fake::TFakeApi &api) {
       // Each user becomes one line of first and last name, in the order the library gives them,
       // and the count comes last: two users make three lines.
       api.OnlineUsers = {fake::MakeUser(1, "Ann", "Smith"), fake::MakeUser(2, "Bob", "Jones")};
     },
     {"ICQAPICall_GetOnlineListDetails(0)"},
     {},
     {"Ann Smith", "Bob Jones", "number of online users: 2"},
     {}},
    {"OnlineListDetailsNobodyOnline",
     &TForm1::btnGetOnlineListDetails,
     {},
     {},
     {"ICQAPICall_GetOnlineListDetails(0)"},
     {},
     {"number of online users: 0"},
     {}},
    {"GroupOnlineListDetails",
     &TForm1::btnGetGroupOnlineListDetails,
     {},
     [](fake::TFakeApi &api) {
       // Family has two members and Work has none, yet the expected lines hold only group names
       // and the number of groups. Members must not be listed or counted.
       api.Groups = {Group("Family", &FamilyMembers), Group("Work")};
     },
     {"ICQAPICall_GetGroupOnlineListDetails(0)"},
     {},
     {"Family", "Work", "number of online groups: 2"},
     {}},
    {"GroupOnlineListDetailsNone",
     &TForm1::btnGetGroupOnlineListDetails,
     {},
     {},
     {"ICQAPICall_GetGroupOnlineListDetails(0)"},
     {},
     {"number of online groups: 0"},
     {}},
};

// FormFixture is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class HandlerTest : public FormFixture, public ::testing::WithParamInterface<THandlerCase> {};

TEST_P(HandlerTest, ClickMakesTheExpectedCallsAndShowsTheResult) {
  const THandlerCase &row = GetParam();
  // Typing comes before the script and the click, and must itself cause no library call, since any
  // call would appear in the comparison below.
  for (const auto &[member, text] : row.Before)
    (form.get()->*member)->Text = text;
  // A stale line shows whether a list button clears the list first.
  form->lstOnlineUsers->Items->Add("stale line");
  // The script has to run after SetUp, whose reset would undo it. The check is needed because
  // calling an empty std::function throws.
  if (row.Script) row.Script(fake::Api());

  (form.get()->*row.Button)->Click();

  // SetUp cleared the calls made while the form was built, so only those since then are compared.
  EXPECT_EQ(fake::Api().Calls, row.Calls);
  const auto &boxes = headless::MessageBoxes();
  if (row.Box) {
    // An ASSERT, because the next line reads the first element and must not be reached with an
    // empty list.
    ASSERT_EQ(boxes.size(), 1u);
    const TMessageBox &box = boxes[0];
    EXPECT_EQ(box.Text, row.Box->Text);
    EXPECT_EQ(box.Buttons, TMsgDlgButtons{mbOK});
    if (row.Box->Kind == TBoxKind::Plain) {
      EXPECT_EQ(box.Type, mtCustom);
      EXPECT_EQ(box.Icon, miNone);
      EXPECT_EQ(box.Title, Application->Title);
    } else {
      EXPECT_EQ(box.Type, mtInformation);
      EXPECT_EQ(box.Icon, miInformation);
      EXPECT_EQ(box.Title, "Information");
    }
  } else {
    // The streamed text is evaluated only when the expectation fails, and then there is at least
    // one box to read.
    EXPECT_TRUE(boxes.empty()) << boxes[0].Text;
  }
  std::vector<String> expectedLines = row.OnlineLines;
  // A row without lines expects the stale one to survive. When nobody is online the row lists
  // "number of online users: 0" instead, so the list must have been cleared even for an empty
  // result.
  if (expectedLines.empty()) expectedLines = {"stale line"};
  EXPECT_EQ(Lines(*form->lstOnlineUsers), expectedLines);
  for (const auto &[member, text] : row.After)
    EXPECT_EQ((form.get()->*member)->Text(), text) << (form.get()->*member)->Name;
  // Holds for each row, RegisterNotify included: a click alone writes nothing to the log.
  EXPECT_TRUE(Lines(*form->lstLog).empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, HandlerTest, ::testing::ValuesIn(HandlerCases),
                         [](const auto &info) { return std::string(info.param.Name); });

// The SendExternalDoesNothing row would also pass with a handler that had no effect. This shows
// that none is assigned.
TEST_F(FormFixture, SendExternalHasNoClickHandler) {
  EXPECT_FALSE(form->btnSendExternal->OnClick.Assigned());
}

// Each of the two clicks obtains a record, so two releases are expected, while only the first goes
// through the owner record count.
TEST_F(FormFixture, UserDataHandlersReleaseEveryRecordTheyGet) {
  fake::Api().Owner = Owner();
  form->btnGetFullOwnerData->Click();
  // The owner's click has just filled this box with 1111, so the number to ask for is typed after
  // it.
  form->edtUIN->Text = "1234";
  form->btnGetFullUserData->Click();
  EXPECT_EQ(fake::Api().OwnerRecordsAllocated, 1);
  EXPECT_EQ(fake::Api().FreeUserCalls, 2);
}

} // namespace
