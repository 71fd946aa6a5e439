#include "FakeIcqApi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fake {
namespace {

// The API's functions that return a result, as ICQAPICalls.h declares them.
constexpr std::string_view ResultFunctions[] = {
    "ICQAPICall_GetVersion",
    "ICQAPICall_RegisterNotify",
    "ICQAPICall_UnRegisterNotify",
    "ICQAPICall_GetFullOwnerData",
    "ICQAPICall_GetFullUserData",
    "ICQAPICall_GetOnlineListDetails",
    "ICQAPICall_GetGroupOnlineListDetails",
    "ICQAPICall_GetDockingState",
    "ICQAPICall_GetOnlineListPlacement",
    "ICQAPICall_GetOnlineListType",
    "ICQAPICall_GetWindowHandle",
    "ICQAPICall_GetFirewallSettings",
    "ICQAPICall_SendMessage",
    "ICQAPICall_SendFile",
    "ICQAPICall_SendExternal",
    "ICQAPICall_SetOwnerState",
    "ICQAPICall_SetOwnerPhoneState",
};

void CheckResultFunction(std::string_view function) {
  if (std::find(std::begin(ResultFunctions), std::end(ResultFunctions), function) ==
      std::end(ResultFunctions))
    throw std::invalid_argument("the fake API has no function with a result named \"" +
                                std::string(function) + "\"");
}

TFakeApi &State() {
  static TFakeApi state;
  return state;
}

// Each function passes its own __func__, so the name it looks up is its real one.
BOOL Result(const char *function) {
  return State().Results.Of(function);
}

std::string Quote(const char *text) {
  return text ? "\"" + std::string(text) + "\"" : std::string("null");
}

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

template <typename T> BOOL WriteOut(const char *function, T *out, const std::optional<T> &value) {
  Log(function);
  if (value && out) *out = *value;
  return Result(function);
}

template <typename Record>
BOOL ListCall(const char *function, int *count, Record **array, std::vector<Record> &records) {
  Log(function, *count);
  *count = State().CountOverride.value_or(static_cast<int>(records.size()));
  *array = State().NullArray || records.empty() ? nullptr : records.data();
  return Result(function);
}

} // namespace

BOOL &TResults::operator[](std::string_view function) {
  CheckResultFunction(function);
  auto found = results_.find(function);
  if (found == results_.end()) found = results_.emplace(std::string(function), TRUE).first;
  return found->second;
}

BOOL TResults::Of(std::string_view function) const {
  CheckResultFunction(function);
  auto found = results_.find(function);
  return found == results_.end() ? TRUE : found->second;
}

TFakeApi &Api() {
  return State();
}

void Reset() {
  State() = TFakeApi{};
}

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
  return fake::WriteOut(__func__, version, fake::Api().Version);
}

void ICQAPI_CALL ICQAPIUtil_SetUserNotificationFunc(int notification, void *function) {
  Log(__func__, notification);
  fake::Api().Installed[notification] = function;
}

BOOL ICQAPI_CALL ICQAPICall_RegisterNotify(int version, int count, const BYTE *notifications) {
  std::string numbers = "[";
  for (int i = 0; i < count; ++i)
    numbers += (i ? " " : "") + std::to_string(notifications[i]);
  Log(__func__, version, count, numbers + "]");
  return Result(__func__);
}

BOOL ICQAPI_CALL ICQAPICall_UnRegisterNotify(void) {
  Log(__func__);
  return Result(__func__);
}

BOOL ICQAPI_CALL ICQAPICall_GetFullOwnerData(TBSICQAPI_User **user, int version) {
  Log(__func__, version);
  if (fake::Api().Owner) {
    auto *record = static_cast<TBSICQAPI_User *>(std::malloc(sizeof(TBSICQAPI_User)));
    *record = *fake::Api().Owner;
    *user = record;
    ++fake::Api().OwnerRecordsAllocated;
  }
  return Result(__func__);
}

BOOL ICQAPI_CALL ICQAPICall_GetFullUserData(TBSICQAPI_User *user, int version) {
  Log(__func__, user->UIN, version);
  const auto *bytes = reinterpret_cast<const unsigned char *>(user);
  fake::Api().UserRecordBytesIn.assign(bytes, bytes + sizeof(TBSICQAPI_User));
  fake::Api().UserRecordAddressIn = user;
  if (fake::Api().User) *user = *fake::Api().User;
  return Result(__func__);
}

void ICQAPI_CALL ICQAPIUtil_FreeUser(TBSICQAPI_User *user) {
  Log(__func__);
  ++fake::Api().FreeUserCalls;
  fake::Api().FreedRecords.push_back(user);
  std::free(user);
}

BOOL ICQAPI_CALL ICQAPICall_GetOnlineListDetails(int *count, TBSICQAPI_User **users) {
  return fake::ListCall(__func__, count, users, fake::Api().OnlineUsers);
}

BOOL ICQAPI_CALL ICQAPICall_GetGroupOnlineListDetails(int *count, TBSICQAPI_Group **groups) {
  return fake::ListCall(__func__, count, groups, fake::Api().Groups);
}

BOOL ICQAPI_CALL ICQAPICall_GetDockingState(int *state) {
  return fake::WriteOut(__func__, state, fake::Api().DockingState);
}

BOOL ICQAPI_CALL ICQAPICall_GetOnlineListPlacement(int *placement) {
  return fake::WriteOut(__func__, placement, fake::Api().Placement);
}

BOOL ICQAPI_CALL ICQAPICall_GetOnlineListType(int *type) {
  return fake::WriteOut(__func__, type, fake::Api().ListType);
}

BOOL ICQAPI_CALL ICQAPICall_GetWindowHandle(HWND *window) {
  return fake::WriteOut(__func__, window, fake::Api().Window);
}

BOOL ICQAPI_CALL ICQAPICall_GetFirewallSettings(TBSICQAPI_FireWallData *data) {
  fake::Api().FirewallAddressIn = data;
  return fake::WriteOut(__func__, data, fake::Api().Firewall);
}

BOOL ICQAPI_CALL ICQAPICall_SendMessage(int uin, const char *text) {
  Log(__func__, uin, fake::Quote(text));
  return Result(__func__);
}

BOOL ICQAPI_CALL ICQAPICall_SendFile(int uin, const char *files) {
  Log(__func__, uin, fake::Quote(files));
  return Result(__func__);
}

BOOL ICQAPI_CALL ICQAPICall_SendExternal(int uin, const char *text1, const char *text2, BOOL flag) {
  Log(__func__, uin, fake::Quote(text1), fake::Quote(text2), flag);
  return Result(__func__);
}

BOOL ICQAPI_CALL ICQAPICall_SetOwnerState(int state) {
  Log(__func__, state);
  return Result(__func__);
}

BOOL ICQAPI_CALL ICQAPICall_SetOwnerPhoneState(int state) {
  Log(__func__, state);
  return Result(__func__);
}

} // extern "C"
