/*
 * Checks the component against a scripted fake of the ICQ API. A test puts results and records
 * into fake::Api(), calls the component or raises a notification with fake::Notify, then compares
 * return values, filled objects, the log of API calls or the recorded events. The fake's state is
 * global, so each test begins with fake::Reset(), either directly or through the fixture's SetUp.
 * Only one component may live at a time: the lifecycle tests create and destroy their own, while
 * the rest use the one that the fixture puts on its owner form.
 */
#include "TalvaneTestSupport.h"

#include <EventRecorder.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

using talvane::testing::TEventRecorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Compared as a whole with the exception's Message, so any change of wording in the component
// fails the test.
const char *const OnlyOne =
    "The ICQ API will only support one TTalvane component in an application";

// ---- Lifecycle and the single-instance rule

TEST(TalvaneLifecycle, SecondComponentIsRefusedWithTheExactMessage) {
  fake::Reset();
  TComponent form(nullptr), otherForm(nullptr);
  new TTalvane(&form);
  // Emptied here so that the final check sees only what the refused constructions did; an
  // unregister call made while one of them unwinds would show up in it.
  fake::Api().Calls.clear();

  // The same owner, another owner and no owner at all are tried in turn, because the limit holds
  // for the application and not for each form.
  EXPECT_THROW_MSG(new TTalvane(&form), EThereCanBeOnlyOne, OnlyOne);
  EXPECT_THROW_MSG(new TTalvane(&otherForm), EThereCanBeOnlyOne, OnlyOne);
  EXPECT_THROW_MSG(new TTalvane(nullptr), EThereCanBeOnlyOne, OnlyOne);

  // The refused ones never joined an owner and ended nobody's subscription.
  EXPECT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(otherForm.ComponentCount(), 0);
  EXPECT_THAT(fake::Api().Calls, IsEmpty());
}

TEST(TalvaneLifecycle, RefusedCreationLeavesTheLiveComponentSubscribed) {
  fake::Reset();
  TComponent form(nullptr);
  auto *first = new TTalvane(&form);
  TEventRecorder recorder;
  recorder.Bind(*first);
  ASSERT_TRUE(first->RegisterNotify());

  EXPECT_THROW(new TTalvane(&form), EThereCanBeOnlyOne);

  // Passes only if the refused construction left both the subscription and the first component's
  // handlers in place.
  ASSERT_TRUE(fake::Notify(ICQAPINotify_OnlineListChange, 3));
  EXPECT_THAT(recorder.Entries(), ElementsAre("OnlineListChange 3"));
}

TEST(TalvaneLifecycle, DestructionUnregistersOnceEvenWithoutRegisterNotify) {
  fake::Reset();
  auto *component = new TTalvane(nullptr);
  delete component;
  // The log was last emptied before the component was created, so a single entry also shows that
  // construction itself calls nothing in the API.
  EXPECT_THAT(fake::Api().Calls, ElementsAre("ICQAPICall_UnRegisterNotify"));
}

TEST(TalvaneLifecycle, OwnerDestroysTheComponentWhichUnregisters) {
  fake::Reset();
  auto *form = new TComponent(nullptr);
  new TTalvane(form);
  fake::Api().Results["ICQAPICall_UnRegisterNotify"] = FALSE; // ignored by the destructor
  // Nothing else deletes the component: its owner does, and the one logged call is the proof that
  // its destructor ran.
  delete form;
  EXPECT_THAT(fake::Api().Calls, ElementsAre("ICQAPICall_UnRegisterNotify"));
}

TEST(TalvaneLifecycle, DestroyingTheLiveComponentAdmitsANewOne) {
  fake::Reset();
  TEventRecorder recorder;
  auto *first = new TTalvane(nullptr);
  recorder.Bind(*first);
  first->RegisterNotify();
  delete first;

  // A notification that arrives while no component lives does nothing.
  EXPECT_TRUE(fake::Notify(ICQAPINotify_OwnerChange, 9));
  EXPECT_TRUE(fake::Notify(ICQAPINotify_FileReceived, "late.txt"));
  EXPECT_THAT(recorder.Entries(), IsEmpty());

  auto *second = new TTalvane(nullptr);
  recorder.Bind(*second);
  // The second component has not called RegisterNotify, yet its handler runs: a notification goes
  // to the component that lives when it arrives, not to the one that subscribed.
  EXPECT_TRUE(fake::Notify(ICQAPINotify_OwnerChange, 10));
  EXPECT_THAT(recorder.Entries(), ElementsAre("OwnerChange 10"));
  delete second;
}

TEST(TalvaneLifecycle, PublishesItsEightEventsInOrder) {
  fake::Reset();
  TTalvane component(nullptr);
  std::vector<std::string> events;
  for (const TEventInfo &info : component.PublishedEvents())
    events.push_back(std::string(info.Name) + ": " + info.TypeName + " (" + info.Params + ")");
  // Each event is flattened to one text, name, type and parameters, so a single comparison covers
  // content and order. The order matters to callers that index the table, as the older
  // generation's test does with 6. An event without parameters yields empty parentheses.
  EXPECT_THAT(
      events,
      ElementsAre("OnOnlineListChange: TOnlineListChangeEvent (iType: Integer)",
                  "OnOnlineFullUserDataChange: TOnlineFullUserDataChangeEvent (UserID: Integer)",
                  "OnAppBarStateChange: TAppBarStateChangeEvent (iDockingState: Integer)",
                  "OnOnlinePlacementChange: TOnlinePlacementChangeEvent ()",
                  "OnOwnerChange: TOwnerChangeEvent (UserID: Integer)",
                  "OnOwnerFullUserDataChange: TOwnerFullUserDataChangeEvent ()",
                  "OnOnlineListHandleChange: TOnlineListHandleChangeEvent (hWindow: HWND)",
                  "OnFileReceived: TFileReceivedEvent (filename: String)"));
}

TEST(TalvaneLifecycle, NewComponentRaisesNothingUntilAHandlerIsAssigned) {
  fake::Reset();
  TTalvane component(nullptr);
  // An event converts to bool and is false while no handler is assigned.
  EXPECT_FALSE(component.OnOnlineListChange);
  EXPECT_FALSE(component.OnOnlineFullUserDataChange);
  EXPECT_FALSE(component.OnAppBarStateChange);
  EXPECT_FALSE(component.OnOnlinePlacementChange);
  EXPECT_FALSE(component.OnOwnerChange);
  EXPECT_FALSE(component.OnOwnerFullUserDataChange);
  EXPECT_FALSE(component.OnOnlineListHandleChange);
  EXPECT_FALSE(component.OnFileReceived);
  ASSERT_TRUE(component.RegisterNotify());
  // Drops what the registration logged, so that the emptiness check below speaks only of the
  // notifications.
  fake::Api().Calls.clear();

  // Every notification arrives and finds no handler: nothing runs, nothing asks the client.
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
  // These four notifications carry an integer and can share a loop; the other four follow one by
  // one because they carry nothing, a window handle or a text.
  for (int number : {0, 1, 2, 4})
    ASSERT_TRUE(fake::Notify(number, 1)) << number;
  ASSERT_TRUE(fake::Notify(ICQAPINotify_OnlinePlacementChange));
  ASSERT_TRUE(fake::Notify(ICQAPINotify_OwnerFullUserDataChange));
  ASSERT_TRUE(fake::Notify(ICQAPINotify_OnlineListHandleChange, window));
  ASSERT_TRUE(fake::Notify(ICQAPINotify_FileReceived, "file.txt"));
  EXPECT_THAT(fake::Api().Calls, IsEmpty());

  // Binding handlers afterwards, without registering again, shows that the silence above came from
  // the missing handlers and not from a dead subscription.
  TEventRecorder recorder;
  recorder.Bind(component);
  ASSERT_TRUE(fake::Notify(ICQAPINotify_OwnerChange, 5));
  EXPECT_THAT(recorder.Entries(), ElementsAre("OwnerChange 5"));
}

// ---- One API call per method, its arguments and the form of its result

struct MethodCase {
  const char *method;
  const char *apiFunction; // whose result is scripted
  bool boolean;            // true: exactly true/false; false: the API's BOOL unchanged
  // The result is widened to int so that one signature fits methods returning bool and methods
  // returning BOOL.
  std::function<int(TTalvane &)> call;
  // The complete expected log, in order and with arguments. It is the same whether the API reports
  // success or failure.
  std::vector<std::string> calls;
};

void PrintTo(const MethodCase &c, std::ostream *os) {
  *os << c.method;
}

// Takes the values that the queries write through their reference parameters; the table never
// looks at it.
int Scratch;
TBSICQAPI_FireWallData Firewall;

// The API function can differ from the method's name: SendURL is scripted and logged as
// ICQAPICall_SendMessage. The rows with -3, -1 and empty texts show that such arguments are passed
// on unchanged, and the two SendExternal rows that its flag arrives as 1 or 0.
const MethodCase MethodCases[] = {
    {"GetDockingState",
     "ICQAPICall_GetDockingState",
     true,
     [](TTalvane &t) { return int(t.GetDockingState(Scratch)); },
     {"ICQAPICall_GetDockingState"}},
    {"GetOnlineListPlacement",
     "ICQAPICall_GetOnlineListPlacement",
     true,
     [](TTalvane &t) { return int(t.GetOnlineListPlacement(Scratch)); },
     {"ICQAPICall_GetOnlineListPlacement"}},
    {"GetOnlineListType",
     "ICQAPICall_GetOnlineListType",
     false,
     [](TTalvane &t) { return int(t.GetOnlineListType(Scratch)); },
     {"ICQAPICall_GetOnlineListType"}},
    {"GetFirewallSettings",
     "ICQAPICall_GetFirewallSettings",
     true,
     [](TTalvane &t) { return int(t.GetFirewallSettings(Firewall)); },
     {"ICQAPICall_GetFirewallSettings"}},
    {"UnRegisterNotify",
     "ICQAPICall_UnRegisterNotify",
     true,
     [](TTalvane &t) { return int(t.UnRegisterNotify()); },
     {"ICQAPICall_UnRegisterNotify"}},
    {"GetFullOwnerData",
     "ICQAPICall_GetFullOwnerData",
     true,
     [](TTalvane &t) {
       // No owner record is scripted, so there is nothing to release and the log ends with the
       // query. GetFullUserData, in the next row, hands the API a record of its own and therefore
       // has a release in its log on success and failure alike.
       TUserData user;
       return int(t.GetFullOwnerData(user));
     },
     {"ICQAPICall_GetVersion", "ICQAPICall_GetFullOwnerData(7)"}},
    {"GetFullUserData",
     "ICQAPICall_GetFullUserData",
     true,
     [](TTalvane &t) {
       TUserData user;
       return int(t.GetFullUserData(1234, user));
     },
     {"ICQAPICall_GetVersion", "ICQAPICall_GetFullUserData(1234, 7)", "ICQAPIUtil_FreeUser"}},
    {"GetOnlineListDetails",
     "ICQAPICall_GetOnlineListDetails",
     true,
     [](TTalvane &t) {
       OwnedList<TUserData> list;
       return int(t.GetOnlineListDetails(Scratch, list));
     },
     {"ICQAPICall_GetOnlineListDetails(0)"}},
    {"GetGroupOnlineListDetails",
     "ICQAPICall_GetGroupOnlineListDetails",
     true,
     [](TTalvane &t) {
       OwnedList<TGroupData> list;
       return int(t.GetGroupOnlineListDetails(Scratch, list));
     },
     {"ICQAPICall_GetGroupOnlineListDetails(0)"}},
    {"SendFile",
     "ICQAPICall_SendFile",
     true,
     [](TTalvane &t) { return int(t.SendFile(5, "c:\\a.txt,c:\\b.txt")); },
     {R"(ICQAPICall_SendFile(5, "c:\a.txt,c:\b.txt"))"}},
    {"SendMessage",
     "ICQAPICall_SendMessage",
     false,
     [](TTalvane &t) { return int(t.SendMessage(5, "hello there")); },
     {R"(ICQAPICall_SendMessage(5, "hello there"))"}},
    {"SendMessage with an empty text",
     "ICQAPICall_SendMessage",
     false,
     [](TTalvane &t) { return int(t.SendMessage(-3, "")); },
     {R"(ICQAPICall_SendMessage(-3, ""))"}},
    {"SendURL",
     "ICQAPICall_SendMessage",
     false,
     [](TTalvane &t) { return int(t.SendURL(5, "http://example.org/")); },
     {R"(ICQAPICall_SendMessage(5, "http://example.org/"))"}},
    {"SendExternal",
     "ICQAPICall_SendExternal",
     false,
     [](TTalvane &t) { return int(t.SendExternal(5, "one", "two", true)); },
     {R"(ICQAPICall_SendExternal(5, "one", "two", 1))"}},
    {"SendExternal without the flag",
     "ICQAPICall_SendExternal",
     false,
     [](TTalvane &t) { return int(t.SendExternal(6, "", "x", false)); },
     {R"(ICQAPICall_SendExternal(6, "", "x", 0))"}},
    {"SetOwnerState",
     "ICQAPICall_SetOwnerState",
     false,
     [](TTalvane &t) { return int(t.SetOwnerState(2)); },
     {"ICQAPICall_SetOwnerState(2)"}},
    {"SetOwnerPhoneState",
     "ICQAPICall_SetOwnerPhoneState",
     false,
     [](TTalvane &t) { return int(t.SetOwnerPhoneState(-1)); },
     {"ICQAPICall_SetOwnerPhoneState(-1)"}},
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in Test a second time.
class TalvaneMethod : public TalvaneFixture, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(TalvaneMethod, MakesItsCallsAndReportsSuccessInItsForm) {
  const MethodCase &c = GetParam();
  // 5 is true as a BOOL but differs from TRUE, which separates the two forms of result: a boolean
  // method must turn it into 1, the others must hand back 5. Scripting TRUE would let either form
  // pass for the other.
  fake::Api().Results[c.apiFunction] = 5;
  EXPECT_EQ(c.call(*Talvane), c.boolean ? 1 : 5);
  EXPECT_EQ(fake::Api().Calls, c.calls);
}

TEST_P(TalvaneMethod, ReportsFailureWithoutRaising) {
  const MethodCase &c = GetParam();
  fake::Api().Results[c.apiFunction] = FALSE;
  // Both forms give 0 here. An exception would also fail the test, and the unchanged log shows
  // that a failure causes no retry and skips no release.
  EXPECT_EQ(c.call(*Talvane), 0);
  EXPECT_EQ(fake::Api().Calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, TalvaneMethod, ::testing::ValuesIn(MethodCases),
                         [](const auto &info) {
                           // GoogleTest wants unique names without spaces, so only letters and
                           // digits are kept: "SendExternal without the flag" becomes
                           // SendExternalwithouttheflag. Two rows must therefore differ in more
                           // than spaces or punctuation.
                           std::string name;
                           // std::isalnum is undefined for negative values other than EOF, which a
                           // plain char can hold, hence the cast.
                           for (char ch : std::string(info.param.method))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// ---- Values the API writes

using TalvaneQuery = TalvaneFixture;

TEST_F(TalvaneQuery, IntegerQueriesWriteTheCallersVariableEvenOnFailure) {
  fake::Api().DockingState = 4;
  fake::Api().Placement = 1;
  fake::Api().ListType = 9;
  fake::Api().Results["ICQAPICall_GetDockingState"] = FALSE;
  // Start values that differ from every scripted one, so a variable that was never written is
  // noticed. Docking is the case that matters: its query fails and must still deliver 4.
  int docking = -1, placement = -1, type = -1;
  EXPECT_FALSE(Talvane->GetDockingState(docking));
  EXPECT_TRUE(Talvane->GetOnlineListPlacement(placement));
  EXPECT_EQ(Talvane->GetOnlineListType(type), TRUE);
  EXPECT_EQ(docking, 4);
  EXPECT_EQ(placement, 1);
  EXPECT_EQ(type, 9);
}

TEST_F(TalvaneQuery, FirewallSettingsFillTheCallersRecordInPlace) {
  // Neighbouring bytes get different values, so a copy that is shifted or incomplete does not
  // compare equal.
  TBSICQAPI_FireWallData written{};
  for (std::size_t i = 0; i < sizeof(written.Data); ++i)
    written.Data[i] = static_cast<BYTE>(i * 7);
  fake::Api().Firewall = written;
  TBSICQAPI_FireWallData data{};
  EXPECT_TRUE(Talvane->GetFirewallSettings(data));
  // The API must receive the caller's own record; going through a temporary copy would give equal
  // bytes but another address.
  EXPECT_EQ(fake::Api().FirewallAddressIn, &data);
  EXPECT_EQ(std::memcmp(&data, &written, sizeof(data)), 0);
}

TEST_F(TalvaneQuery, VersionIsWhatTheApiWroteWhateverItsResult) {
  fake::Api().Version = 1999;
  fake::Api().Results["ICQAPICall_GetVersion"] = FALSE;
  EXPECT_EQ(Talvane->GetVersion(), 1999);
  // Now the API writes nothing at all. The method must return 0, neither an uninitialised value
  // nor the 1999 of the previous call.
  fake::Api().Version.reset();
  EXPECT_EQ(Talvane->GetVersion(), 0);
}

TEST_F(TalvaneQuery, WindowHandleIsWhatTheApiWroteWhateverItsResult) {
  HWND client = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x00C0FFEE));
  fake::Api().Window = client;
  fake::Api().Results["ICQAPICall_GetWindowHandle"] = FALSE;
  EXPECT_EQ(Talvane->GetWindowHandle(), client);
  fake::Api().Window.reset();
  EXPECT_EQ(Talvane->GetWindowHandle(), nullptr);
  // Two entries for two calls: the handle is asked for each time and not remembered, which is why
  // the second call can return null after the first gave a window.
  EXPECT_THAT(fake::Api().Calls,
              ElementsAre("ICQAPICall_GetWindowHandle", "ICQAPICall_GetWindowHandle"));
}

// ---- Full user data of the owner and of any user

TUserData Sentinel() {
  // Recognisable contents for an object that a query is about to receive; ExpectSentinel later
  // tells whether the query left them alone.
  TUserData user;
  user.UIN = 77;
  user.Nickname = "untouched";
  user.Age = 3;
  return user;
}

void ExpectSentinel(const TUserData &user) {
  EXPECT_EQ(user.UIN, 77);
  EXPECT_EQ(user.Nickname, "untouched");
  EXPECT_EQ(user.Age, 3);
}

// The API's result and the presence of a record vary independently, which gives four cases. The
// object is filled only when the result is TRUE and there is a record to read.
struct OwnerCase {
  const char *name;
  BOOL result;
  bool returnsRecord;
  bool filled;
};

void PrintTo(const OwnerCase &c, std::ostream *os) {
  *os << c.name;
}

class TalvaneOwnerData : public TalvaneFixture, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(TalvaneOwnerData, FillsOnlyOnSuccessAndReleasesAnyRecordOnce) {
  const OwnerCase &c = GetParam();
  if (c.returnsRecord) fake::Api().Owner = fake::MakeUser(4711, "Ada", "Owner");
  fake::Api().Results["ICQAPICall_GetFullOwnerData"] = c.result;
  TUserData user = Sentinel();

  // The return value follows the API's result alone: TRUE without a record still returns true,
  // although the object keeps its old contents.
  EXPECT_EQ(Talvane->GetFullOwnerData(user), c.result != FALSE);

  if (c.filled) {
    EXPECT_EQ(user.UIN, 4711);
    EXPECT_EQ(user.Firstname, "Ada");
    // The scripted record has no nickname, so an empty one here shows that filling replaces the
    // old text instead of keeping it where the record has none.
    EXPECT_EQ(user.Nickname, "");
  } else {
    ExpectSentinel(user);
  }
  EXPECT_EQ(fake::Api().FreeUserCalls, fake::Api().OwnerRecordsAllocated);
  // The comparison above would also hold if the fake had handed out no record, so the exact number
  // is pinned too. A record that came with a failure has to be released as well.
  EXPECT_EQ(fake::Api().FreeUserCalls, c.returnsRecord ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, TalvaneOwnerData,
                         ::testing::Values(OwnerCase{"Success", TRUE, true, true},
                                           OwnerCase{"FailureWithARecord", FALSE, true, false},
                                           OwnerCase{"SuccessWithoutARecord", TRUE, false, false},
                                           OwnerCase{"FailureWithoutARecord", FALSE, false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TalvaneQuery, FullUserDataAsksWithAZeroedRecordHoldingTheNumber) {
  TUserData user;
  Talvane->GetFullUserData(-123456, user);
  // The record's bytes as the API received them, before any answer was written: 612 in all, 4 for
  // the number and 608 that must be zero.
  const std::vector<unsigned char> &in = fake::Api().UserRecordBytesIn;
  ASSERT_EQ(in.size(), 612u);
  int32_t uin;
  // Copied out rather than read through a cast pointer, which would break the aliasing rules for a
  // byte buffer.
  std::memcpy(&uin, in.data(), 4);
  EXPECT_EQ(uin, -123456);
  EXPECT_EQ(std::count(in.begin() + 4, in.end(), 0), 608);
}

TEST_F(TalvaneQuery, FullUserDataReleasesItsOwnRecordOnceOnEveryPath) {
  for (BOOL result : {TRUE, FALSE}) {
    // Starts each pass with an empty list of released records, so the count of 1 belongs to this
    // result only. The fixture's component lives on through the reset.
    fake::Reset();
    fake::Api().Results["ICQAPICall_GetFullUserData"] = result;
    TUserData user;
    Talvane->GetFullUserData(1, user);
    ASSERT_EQ(fake::Api().FreedRecords.size(), 1u);
    // The released address must be the very one given to the query, not merely some record.
    EXPECT_EQ(fake::Api().FreedRecords[0], fake::Api().UserRecordAddressIn);
  }
}

TEST_F(TalvaneQuery, FullUserDataFillsOnSuccessAndLeavesTheObjectOnFailure) {
  TBSICQAPI_User answer = fake::MakeUser(1234, "Grace", "Hopper");
  std::strcpy(answer.City, "Arlington");
  fake::Api().User = answer;

  TUserData user = Sentinel();
  EXPECT_TRUE(Talvane->GetFullUserData(1234, user));
  EXPECT_EQ(user.UIN, 1234);
  EXPECT_EQ(user.Lastname, "Hopper");
  EXPECT_EQ(user.City, "Arlington");

  // The scripted answer stays in place, so the failing query has data within reach and must still
  // not copy it.
  fake::Api().Results["ICQAPICall_GetFullUserData"] = FALSE;
  TUserData untouched = Sentinel();
  EXPECT_FALSE(Talvane->GetFullUserData(1234, untouched));
  ExpectSentinel(untouched);
}

// ---- Online lists

TEST_F(TalvaneQuery, OnlineListAppendsToWhatTheListHoldsAndCountsAll) {
  fake::Api().OnlineUsers = {fake::MakeUser(1, "A"), fake::MakeUser(2, "B"),
                             fake::MakeUser(3, "C")};
  OwnedList<TUserData> list;
  list.Add(new TUserData);
  list.Add(new TUserData);
  int count = -1;
  EXPECT_TRUE(Talvane->GetOnlineListDetails(count, list));
  // The count is the list's total and not the number appended: 2 already held plus 3 online make
  // 5, and the first new entry sits at index 2.
  EXPECT_EQ(count, 5);
  ASSERT_EQ(list.Count(), 5);
  EXPECT_EQ(list.At(2).Firstname, "A");
  EXPECT_EQ(list.At(3).UIN, 2);
  EXPECT_EQ(list.At(4).Firstname, "C");
}

struct ListCase {
  const char *name;
  BOOL result;
  // Replaces the count that the API reports; without a value the fake reports its own.
  std::optional<int> countOverride;
  bool nullArray;
  // The expected return value. It depends on the API's result only, so an unusable count or array
  // still gives true, with nothing appended.
  bool success;
};

void PrintTo(const ListCase &c, std::ostream *os) {
  *os << c.name;
}

class TalvaneOnlineList : public TalvaneFixture, public ::testing::WithParamInterface<ListCase> {};

// Whatever the API reports, the component reads no record it should not and leaves iCount at
// the list's own count.
TEST_P(TalvaneOnlineList, ReadsNothingOnFailureOrBadOutput) {
  const ListCase &c = GetParam();
  // Two users and two groups are on offer in each case, so reading them in spite of a failure or a
  // bad count would leave entries in the lists.
  fake::Api().OnlineUsers = {fake::MakeUser(1), fake::MakeUser(2)};
  fake::Api().Groups.resize(2);
  fake::Api().Results["ICQAPICall_GetOnlineListDetails"] = c.result;
  fake::Api().Results["ICQAPICall_GetGroupOnlineListDetails"] = c.result;
  fake::Api().CountOverride = c.countOverride;
  fake::Api().NullArray = c.nullArray;

  OwnedList<TUserData> users;
  OwnedList<TGroupData> groups;
  // 99 is no possible outcome here, so a count that is left unwritten fails the test, also when
  // the API reports failure.
  int userCount = 99, groupCount = 99;
  EXPECT_EQ(Talvane->GetOnlineListDetails(userCount, users), c.success);
  EXPECT_EQ(Talvane->GetGroupOnlineListDetails(groupCount, groups), c.success);
  EXPECT_EQ(users.Count(), 0);
  EXPECT_EQ(groups.Count(), 0);
  EXPECT_EQ(userCount, 0);
  EXPECT_EQ(groupCount, 0);
}

// A count of -5 must not be used as a length, and a count of 2 with a null array must not be
// followed into the array. "Empty" reports 0 although the fake has records.
INSTANTIATE_TEST_SUITE_P(Cases, TalvaneOnlineList,
                         ::testing::Values(ListCase{"ApiFails", FALSE, std::nullopt, false, false},
                                           ListCase{"NegativeCount", TRUE, -5, false, true},
                                           ListCase{"CountWithNullArray", TRUE, 2, true, true},
                                           ListCase{"Empty", TRUE, 0, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TalvaneQuery, OnlineListFailureKeepsWhatTheListHeld) {
  fake::Api().OnlineUsers = {fake::MakeUser(1)};
  fake::Api().Results["ICQAPICall_GetOnlineListDetails"] = FALSE;
  OwnedList<TUserData> list;
  list.Add(new TUserData);
  list.Add(new TUserData);
  int count = 0;
  EXPECT_FALSE(Talvane->GetOnlineListDetails(count, list));
  // Even on failure the count is written: it goes from 0 to the 2 entries held before, and the one
  // scripted user is not added.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(TalvaneQuery, GroupListMakesOneGroupPerRecordWithItsMembers) {
  // The group record only points at these users, so the vector has to outlive the query and must
  // not grow after data() is taken.
  std::vector<TBSICQAPI_User> friends = {fake::MakeUser(11, "Ann"), fake::MakeUser(12, "Bob")};
  // Zeroed, so the second group pairs a count of 0 with a null array; it must still produce a
  // group, with no members.
  TBSICQAPI_Group first{}, second{};
  std::strcpy(first.Name, "Friends");
  first.Count = 2;
  first.Users = friends.data();
  std::strcpy(second.Name, "Work");
  second.Count = 0;
  fake::Api().Groups = {first, second};

  OwnedList<TGroupData> list;
  int count = 0;
  EXPECT_TRUE(Talvane->GetGroupOnlineListDetails(count, list));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list.At(0).Name, "Friends");
  EXPECT_EQ(list.At(0).Count, 2);
  ASSERT_EQ(list.At(0).Users.Count(), 2);
  // The group's list hands out its items untyped, hence the cast. The test frees only the groups;
  // the members go with the group that holds them.
  EXPECT_EQ(static_cast<TUserData *>(list.At(0).Users[1])->Firstname, "Bob");
  EXPECT_EQ(list.At(1).Name, "Work");
  EXPECT_EQ(list.At(1).Users.Count(), 0);
}

} // namespace
