// Every call of the API, each with its out-arguments set to a sentinel: for tests that show
// a call fails and writes nothing.
#pragma once

#include <ICQAPICalls.h>

#include <cstring>
#include <functional>
#include <vector>

namespace icqtest {

// Pairs the name of a call with a check that makes it, so that a test can loop over the whole API
// where every call is expected to fail. Each check returns true only if the call reported failure
// and any out-arguments still hold the sentinels set just before.
struct CallCase {
  const char *name;
  // True when the call failed and left its out-arguments as they were.
  std::function<bool()> failsAndWritesNothing;
};

// The checks capture nothing and set up their own arguments, so they can run repeatedly and in any
// order. Calls without out-arguments are judged by their result alone.
inline std::vector<CallCase> EveryCall() {
  return {
      {"GetVersion",
       [] {
         // The sentinel differs from 0, so a call that clears its output before failing is caught
         // too.
         int v = -7;
         return !ICQAPICall_GetVersion(&v) && v == -7;
       }},
      {"RegisterNotify",
       [] {
         BYTE n[] = {0, 1};
         return !ICQAPICall_RegisterNotify(1, 2, n);
       }},
      {"UnRegisterNotify", [] { return !ICQAPICall_UnRegisterNotify(); }},
      {"GetFullOwnerData",
       [] {
         // The address is only compared, never read through; unlike null, it also shows when a
         // failing call resets the pointer.
         TBSICQAPI_User *u = reinterpret_cast<TBSICQAPI_User *>(0x1);
         return !ICQAPICall_GetFullOwnerData(&u, 1) && u == reinterpret_cast<TBSICQAPI_User *>(0x1);
       }},
      {"GetFullUserData",
       [] {
         TBSICQAPI_User u;
         // Filling the whole struct first gives every byte a known value, as memcmp below compares
         // all of them, padding included.
         std::memset(&u, 0x33, sizeof(u));
         // Set after the fill, which would overwrite it, and before the copy, so that it does not
         // count as a change.
         u.UIN = 5;
         TBSICQAPI_User before = u;
         return !ICQAPICall_GetFullUserData(&u, 1) && std::memcmp(&u, &before, sizeof(u)) == 0;
       }},
      {"GetOnlineListDetails",
       [] {
         int n = -7;
         TBSICQAPI_User *p = reinterpret_cast<TBSICQAPI_User *>(0x1);
         return !ICQAPICall_GetOnlineListDetails(&n, &p) && n == -7 &&
                p == reinterpret_cast<TBSICQAPI_User *>(0x1);
       }},
      {"GetGroupOnlineListDetails",
       [] {
         int n = -7;
         TBSICQAPI_Group *p = reinterpret_cast<TBSICQAPI_Group *>(0x1);
         return !ICQAPICall_GetGroupOnlineListDetails(&n, &p) && n == -7 &&
                p == reinterpret_cast<TBSICQAPI_Group *>(0x1);
       }},
      {"GetDockingState",
       [] {
         int v = -7;
         return !ICQAPICall_GetDockingState(&v) && v == -7;
       }},
      {"GetOnlineListPlacement",
       [] {
         int v = -7;
         return !ICQAPICall_GetOnlineListPlacement(&v) && v == -7;
       }},
      {"GetOnlineListType",
       [] {
         int v = -7;
         return !ICQAPICall_GetOnlineListType(&v) && v == -7;
       }},
      {"GetWindowHandle",
       [] {
         HWND h = reinterpret_cast<HWND>(0x77);
         return !ICQAPICall_GetWindowHandle(&h) && h == reinterpret_cast<HWND>(0x77);
       }},
      {"GetFirewallSettings",
       [] {
         TBSICQAPI_FireWallData d;
         std::memset(&d, 0x55, sizeof(d));
         // The copy has to be taken before the call, as it is what the struct is compared with
         // afterwards.
         TBSICQAPI_FireWallData before = d;
         return !ICQAPICall_GetFirewallSettings(&d) && std::memcmp(&d, &before, sizeof(d)) == 0;
       }},
      {"SendMessage", [] { return !ICQAPICall_SendMessage(1, "hi"); }},
      {"SendFile", [] { return !ICQAPICall_SendFile(1, "a.txt"); }},
      {"SendExternal", [] { return !ICQAPICall_SendExternal(1, "a", "b", TRUE); }},
      {"SetOwnerState", [] { return !ICQAPICall_SetOwnerState(1); }},
      {"SetOwnerPhoneState", [] { return !ICQAPICall_SetOwnerPhoneState(1); }},
  };
}

} // namespace icqtest
