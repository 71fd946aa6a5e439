// A recording fake of the client API library for unit tests: each test scripts the results
// and out-values, then reads back every call in order with its arguments.
#pragma once

#include <ICQAPICalls.h>
#include <ICQAPIData.h>
#include <ICQAPINotifications.h>

#include <functional> // std::less<>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

// The result of each API function, by its full name ("ICQAPICall_SendMessage"); a function
// not scripted returns TRUE. A name that is not one of the API's functions with a result
// raises std::invalid_argument, so that a misspelt name cannot script nothing.
class TResults {
public:
  BOOL &operator[](std::string_view function);
  BOOL Of(std::string_view function) const;

private:
  std::map<std::string, BOOL, std::less<>> results_;
};

struct TFakeApi {
  TResults Results;

  // Out-values. An empty optional makes the call write nothing.
  std::optional<int> Version = 7;
  std::optional<TBSICQAPI_User> Owner; // GetFullOwnerData hands out a malloc'ed copy
  std::optional<TBSICQAPI_User> User;  // GetFullUserData copies it over the caller's record
  std::vector<TBSICQAPI_User> OnlineUsers;
  std::vector<TBSICQAPI_Group> Groups;
  std::optional<int> CountOverride; // the count the list calls report instead of the size
  bool NullArray = false;           // the list calls report a null array
  std::optional<int> DockingState;
  std::optional<int> Placement;
  std::optional<int> ListType;
  std::optional<HWND> Window;
  std::optional<TBSICQAPI_FireWallData> Firewall;

  // What happened, in order: "ICQAPICall_SendMessage(5, \"hi\")" and the like.
  std::vector<std::string> Calls;
  // The caller's record as GetFullUserData received it, every byte, before writing anything,
  // and its address.
  std::vector<unsigned char> UserRecordBytesIn;
  const void *UserRecordAddressIn = nullptr;
  // The firewall record's address as GetFirewallSettings received it.
  const void *FirewallAddressIn = nullptr;
  // Notification functions installed, by number.
  std::map<int, void *> Installed;
  int OwnerRecordsAllocated = 0;
  int FreeUserCalls = 0;
  std::vector<const void *> FreedRecords;
};

// The fake's state; Reset() gives a fresh one.
TFakeApi &Api();
void Reset();

// Calls the notification function installed for a number as the client would. Each returns
// false, calling nothing, when no function is installed for it.
bool Notify(int number);
bool Notify(int number, int value);
bool Notify(int number, HWND window);
bool Notify(int number, const char *text);

// A record whose every byte is zero; TBSICQAPI_User{} with a few fields set reads better in
// tests than memset.
TBSICQAPI_User MakeUser(int uin, const char *firstname = "", const char *lastname = "");

} // namespace fake
