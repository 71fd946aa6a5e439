// A program linked with ICQMAPI.dll's import library: its compiler refers to the stdcall
// functions by their decorated names (_ICQAPICall_GetVersion@4), the DLL exports them plain,
// and each reference must reach the export of its own name.
#include <ICQAPICalls.h>
#include <ICQAPINotifications.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Imported {
  const char *name;
  const void *reference; // what the program's code calls: the import library's stub
  int argumentBytes;
};

#define ICQMAPI_FUNCTION(name, bytes)                                                              \
  Imported {                                                                                       \
#name, reinterpret_cast < const void *>(&name), bytes                                          \
  }

const Imported kImported[] = {
    ICQMAPI_FUNCTION(ICQAPICall_GetVersion, 4),
    ICQMAPI_FUNCTION(ICQAPICall_RegisterNotify, 12),
    ICQMAPI_FUNCTION(ICQAPICall_UnRegisterNotify, 0),
    ICQMAPI_FUNCTION(ICQAPICall_GetFullOwnerData, 8),
    ICQMAPI_FUNCTION(ICQAPICall_GetFullUserData, 8),
    ICQMAPI_FUNCTION(ICQAPICall_GetOnlineListDetails, 8),
    ICQMAPI_FUNCTION(ICQAPICall_GetGroupOnlineListDetails, 8),
    ICQMAPI_FUNCTION(ICQAPICall_GetDockingState, 4),
    ICQMAPI_FUNCTION(ICQAPICall_GetOnlineListPlacement, 4),
    ICQMAPI_FUNCTION(ICQAPICall_GetOnlineListType, 4),
    ICQMAPI_FUNCTION(ICQAPICall_GetWindowHandle, 4),
    ICQMAPI_FUNCTION(ICQAPICall_GetFirewallSettings, 4),
    ICQMAPI_FUNCTION(ICQAPICall_SendMessage, 8),
    ICQMAPI_FUNCTION(ICQAPICall_SendFile, 8),
    ICQMAPI_FUNCTION(ICQAPICall_SendExternal, 16),
    ICQMAPI_FUNCTION(ICQAPICall_SetOwnerState, 4),
    ICQMAPI_FUNCTION(ICQAPICall_SetOwnerPhoneState, 4),
    ICQMAPI_FUNCTION(ICQAPIUtil_FreeUser, 4),
    ICQMAPI_FUNCTION(ICQAPIUtil_SetUserNotificationFunc, 8),
};

// Where the stub jumps: the import stub is "jmp dword ptr [slot]", and the loader filled the
// slot with the address of the export the stub was made for.
const void *StubTarget(const void *stub) {
  const auto *code = static_cast<const uint8_t *>(stub);
  if (code[0] != 0xff || code[1] != 0x25) return nullptr;
  uint32_t slot;
  std::memcpy(&slot, code + 2, sizeof(slot));
  return *reinterpret_cast<const void *const *>(static_cast<uintptr_t>(slot));
}

} // namespace

TEST(ImportLibrary, EveryDecoratedReferenceReachesThePlainExportOfItsName) {
  HMODULE library = GetModuleHandleA("ICQMAPI.dll");
  ASSERT_NE(nullptr, library) << "the program is linked with ICQMAPI.dll";
  for (const Imported &f : kImported) {
    SCOPED_TRACE(f.name);
    const void *exported = reinterpret_cast<const void *>(GetProcAddress(library, f.name));
    ASSERT_NE(nullptr, exported);
    EXPECT_EQ(exported, StubTarget(f.reference));
    // Nobody finds the function under a decorated name.
    const std::string decorated = std::string(f.name) + "@" + std::to_string(f.argumentBytes);
    EXPECT_EQ(nullptr, GetProcAddress(library, decorated.c_str()));
    EXPECT_EQ(nullptr, GetProcAddress(library, ("_" + decorated).c_str()));
  }
}

// The calls run through the stubs, and being stdcall they leave the stack as they found it
// (a caller's frame would be off by the arguments' size otherwise, which the checks below the
// calls would see in their locals).
TEST(ImportLibrary, CallsThroughTheStubsReturnToTheCaller) {
  _putenv_s("ICQMAPI_SOCKET", "\\\\.\\pipe\\talvane-import-test-nobody-listens");
  volatile int guard = 0x5a5a5a5a;
  int version = -7;
  EXPECT_FALSE(ICQAPICall_GetVersion(&version));
  EXPECT_FALSE(ICQAPICall_SendExternal(1, "a", "b", TRUE));
  ICQAPIUtil_SetUserNotificationFunc(ICQAPINotify_OnlineListChange, nullptr);
  ICQAPIUtil_FreeUser(nullptr);
  EXPECT_EQ(-7, version);
  EXPECT_EQ(0x5a5a5a5a, guard);
  _putenv_s("ICQMAPI_SOCKET", "");
}
