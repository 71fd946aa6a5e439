/*
 * Gives the C entry points bodies that do no work: each BOOL call returns FALSE at once, and the
 * two void ones return without effect. No argument is read and no state is kept, so calls may come
 * in any order and from any thread.
 */
#include "ICQAPICalls.h"
#include "ICQAPINotifications.h"

extern "C" {
BOOL ICQAPI_CALL ICQAPICall_GetVersion(int *) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_RegisterNotify(int, int, const BYTE *) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_UnRegisterNotify(void) { return FALSE; }
// The pointer behind the first argument is left unwritten, so a caller must test the result before
// using it.
BOOL ICQAPI_CALL ICQAPICall_GetFullOwnerData(TBSICQAPI_User **, int) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_GetFullUserData(TBSICQAPI_User *, int) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_GetOnlineListDetails(int *, TBSICQAPI_User **) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_GetGroupOnlineListDetails(int *, TBSICQAPI_Group **) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_GetDockingState(int *) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_GetOnlineListPlacement(int *) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_GetOnlineListType(int *) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_GetWindowHandle(HWND *) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_GetFirewallSettings(TBSICQAPI_FireWallData *) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_SendMessage(int, const char *) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_SendFile(int, const char *) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_SendExternal(int, const char *, const char *, BOOL) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_SetOwnerState(int) { return FALSE; }
BOOL ICQAPI_CALL ICQAPICall_SetOwnerPhoneState(int) { return FALSE; }
// Nothing to free: no call above hands out a user record.
void ICQAPI_CALL ICQAPIUtil_FreeUser(TBSICQAPI_User *) {}
// The function pointer is dropped, not stored, so nothing here ever calls it.
void ICQAPI_CALL ICQAPIUtil_SetUserNotificationFunc(int, void *) {}
}
