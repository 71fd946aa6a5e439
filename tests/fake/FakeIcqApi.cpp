/*
 * Stands in for the ICQ client's API: each entry point appends a line to a shared call log and
 * answers from values that a test has put in the same state object. A test calls Reset, fills in
 * records and results through Api, runs the code under test, then reads back the log, counters and
 * captured addresses. Callbacks go the other way: the installed pointers are kept by number, and
 * Notify calls them as the client would.
 */
#include "FakeIcqApi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fake {
namespace {

TFakeApi &State() {
  static TFakeApi state;
  return state;
}

// A function without an entry succeeds. The result is independent of the outputs, so a call set to
// FALSE can still fill them in.
BOOL Result(const char *function) {
  auto found = State().Results.find(function);
  return found == State().Results.end() ? TRUE : found->second;
}

// Null is logged without quotes, which keeps it distinct from the text "null".
std::string Quote(const char *text) {
  return text ? "\"" + std::string(text) + "\"" : std::string("null");
}

// With arguments 5 and 1 the line is the name followed by "(5, 1)"; with no arguments it is the
// bare name, without parentheses.
template <typename... Args> void Log(const char *function, const Args &...args) {
  std::ostringstream line;
  line << function;
  if constexpr (sizeof...(args) > 0) {
    line << '(';
    const char *separator = "";
    ((line << separator << args, separator = ", "), ...);
    line << ')';
  }
  State().Calls.push_back(line.str());
}

// An unset value leaves the caller's variable untouched, whatever result is returned.
template <typename T> BOOL WriteOut(const char *function, T *out, const std::optional<T> &value) {
  Log(function);
  if (value && out) *out = *value;
  return Result(function);
}

// Logs the count as the caller passed it in, before overwriting it. The override changes only the
// reported number: three records with an override of -5 give -5 and a pointer to all three. The
// array still belongs to the state, so changing the list or calling Reset can invalidate it.
template <typename Record>
BOOL ListCall(const char *function, int *count, Record **array, std::vector<Record> &records) {
  Log(function, *count);
  *count = State().CountOverride.value_or(static_cast<int>(records.size()));
  *array = State().NullArray || records.empty() ? nullptr : records.data();
  return Result(function);
}

} // namespace

TFakeApi &Api() {
  return State();
}

void Reset() {
  State() = TFakeApi{};
}

// The stored pointer carries no type, so Function must match the signature of the callback
// installed under that number. Returns false if none was installed or it was null.
template <typename Function, typename... Args> bool Call(int number, Args... args) {
  auto found = State().Installed.find(number);
  if (found == State().Installed.end() || !found->second) return false;
  reinterpret_cast<Function>(found->second)(args...);
  return true;
}

bool Notify(int number) {
  return Call<TICQAPINotifyNone>(number);
}
bool Notify(int number, int value) {
  return Call<TICQAPINotifyInteger>(number, value);
}
bool Notify(int number, HWND window) {
  return Call<TICQAPINotifyHandle>(number, window);
}
bool Notify(int number, const char *text) {
  return Call<TICQAPINotifyText>(number, text);
}

// The record starts zeroed, so a name shorter than its field ends in a zero. Neither name may be
// null.
TBSICQAPI_User MakeUser(int uin, const char *firstname, const char *lastname) {
  TBSICQAPI_User user{};
  user.UIN = uin;
  // Texts as long as the field fill it without a terminator, as the client's records do.
  std::memcpy(user.Firstname, firstname, std::min(std::strlen(firstname), sizeof(user.Firstname)));
  std::memcpy(user.Lastname, lastname, std::min(std::strlen(lastname), sizeof(user.Lastname)));
  return user;
}

} // namespace fake

using fake::Log;
using fake::Result;

extern "C" {

BOOL ICQAPI_CALL ICQAPICall_GetVersion(int *version) {
  return fake::WriteOut("ICQAPICall_GetVersion", version, fake::Api().Version);
}

void ICQAPI_CALL ICQAPIUtil_SetUserNotificationFunc(int notification, void *function) {
  Log("ICQAPIUtil_SetUserNotificationFunc", notification);
  fake::Api().Installed[notification] = function;
}

BOOL ICQAPI_CALL ICQAPICall_RegisterNotify(int version, int count, const BYTE *notifications) {
  std::string numbers = "[";
  // Bytes 1 and 5 are logged as "[1 5]"; the spaces set the list apart from the comma-separated
  // arguments.
  for (int i = 0; i < count; ++i)
    numbers += (i ? " " : "") + std::to_string(notifications[i]);
  Log("ICQAPICall_RegisterNotify", version, count, numbers + "]");
  return Result("ICQAPICall_RegisterNotify");
}

BOOL ICQAPI_CALL ICQAPICall_UnRegisterNotify(void) {
  Log("ICQAPICall_UnRegisterNotify");
  return Result("ICQAPICall_UnRegisterNotify");
}

// The caller gets its own heap copy, even when the result is FALSE, and must return it through
// ICQAPIUtil_FreeUser.
BOOL ICQAPI_CALL ICQAPICall_GetFullOwnerData(TBSICQAPI_User **user, int version) {
  Log("ICQAPICall_GetFullOwnerData", version);
  if (fake::Api().Owner) {
    auto *record = static_cast<TBSICQAPI_User *>(std::malloc(sizeof(TBSICQAPI_User)));
    *record = *fake::Api().Owner;
    *user = record;
    ++fake::Api().OwnerRecordsAllocated;
  }
  return Result("ICQAPICall_GetFullOwnerData");
}

BOOL ICQAPI_CALL ICQAPICall_GetFullUserData(TBSICQAPI_User *user, int version) {
  Log("ICQAPICall_GetFullUserData", user->UIN, version);
  // The incoming bytes are captured before the answer overwrites them, so a test can see what the
  // caller sent.
  const auto *bytes = reinterpret_cast<const unsigned char *>(user);
  fake::Api().UserRecordBytesIn.assign(bytes, bytes + sizeof(TBSICQAPI_User));
  fake::Api().UserRecordAddressIn = user;
  if (fake::Api().User) *user = *fake::Api().User;
  return Result("ICQAPICall_GetFullUserData");
}

void ICQAPI_CALL ICQAPIUtil_FreeUser(TBSICQAPI_User *user) {
  Log("ICQAPIUtil_FreeUser");
  ++fake::Api().FreeUserCalls;
  // Kept for comparing addresses only, since the record is freed next.
  fake::Api().FreedRecords.push_back(user);
  std::free(user);
}

BOOL ICQAPI_CALL ICQAPICall_GetOnlineListDetails(int *count, TBSICQAPI_User **users) {
  return fake::ListCall("ICQAPICall_GetOnlineListDetails", count, users, fake::Api().OnlineUsers);
}

BOOL ICQAPI_CALL ICQAPICall_GetGroupOnlineListDetails(int *count, TBSICQAPI_Group **groups) {
  return fake::ListCall("ICQAPICall_GetGroupOnlineListDetails", count, groups, fake::Api().Groups);
}

BOOL ICQAPI_CALL ICQAPICall_GetDockingState(int *state) {
  return fake::WriteOut("ICQAPICall_GetDockingState", state, fake::Api().DockingState);
}

BOOL ICQAPI_CALL ICQAPICall_GetOnlineListPlacement(int *placement) {
  return fake::WriteOut("ICQAPICall_GetOnlineListPlacement", placement, fake::Api().Placement);
}

BOOL ICQAPI_CALL ICQAPICall_GetOnlineListType(int *type) {
  return fake::WriteOut("ICQAPICall_GetOnlineListType", type, fake::Api().ListType);
}

BOOL ICQAPI_CALL ICQAPICall_GetWindowHandle(HWND *window) {
  return fake::WriteOut("ICQAPICall_GetWindowHandle", window, fake::Api().Window);
}

BOOL ICQAPI_CALL ICQAPICall_GetFirewallSettings(TBSICQAPI_FireWallData *data) {
  // Noted even when no firewall data is set.
  fake::Api().FirewallAddressIn = data;
  return fake::WriteOut("ICQAPICall_GetFirewallSettings", data, fake::Api().Firewall);
}

BOOL ICQAPI_CALL ICQAPICall_SendMessage(int uin, const char *text) {
  Log("ICQAPICall_SendMessage", uin, fake::Quote(text));
  return Result("ICQAPICall_SendMessage");
}

BOOL ICQAPI_CALL ICQAPICall_SendFile(int uin, const char *files) {
  Log("ICQAPICall_SendFile", uin, fake::Quote(files));
  return Result("ICQAPICall_SendFile");
}

BOOL ICQAPI_CALL ICQAPICall_SendExternal(int uin, const char *text1, const char *text2, BOOL flag) {
  Log("ICQAPICall_SendExternal", uin, fake::Quote(text1), fake::Quote(text2), flag);
  return Result("ICQAPICall_SendExternal");
}

BOOL ICQAPI_CALL ICQAPICall_SetOwnerState(int state) {
  Log("ICQAPICall_SetOwnerState", state);
  return Result("ICQAPICall_SetOwnerState");
}

BOOL ICQAPI_CALL ICQAPICall_SetOwnerPhoneState(int state) {
  Log("ICQAPICall_SetOwnerPhoneState", state);
  return Result("ICQAPICall_SetOwnerPhoneState");
}

} // extern "C"
