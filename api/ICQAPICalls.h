/* The calls of the client API. Each returns non-zero on success. */
#ifndef ICQAPICALLS_H
#define ICQAPICALLS_H

#include "ICQAPICallConv.h"
#include "ICQAPIData.h"
#include <vcl/WinTypes.h>

ICQAPI_EXTERN_C_BEGIN

ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetVersion(int *version);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_RegisterNotify(int version, int count,
                                                         const BYTE *notifications);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_UnRegisterNotify(void);

/* On success *user is a record that the library allocated; release it with ICQAPIUtil_FreeUser. */
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetFullOwnerData(TBSICQAPI_User **user, int version);
/* Fills the caller's record; user->UIN names the user. */
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetFullUserData(TBSICQAPI_User *user, int version);

/* The arrays stay the library's, valid until the next call of the same function. */
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetOnlineListDetails(int *count, TBSICQAPI_User **users);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetGroupOnlineListDetails(int *count,
                                                                    TBSICQAPI_Group **groups);

ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetDockingState(int *state);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetOnlineListPlacement(int *placement);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetOnlineListType(int *type);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetWindowHandle(HWND *window);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_GetFirewallSettings(TBSICQAPI_FireWallData *data);

ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_SendMessage(int uin, const char *text);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_SendFile(int uin, const char *files);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_SendExternal(int uin, const char *text1,
                                                       const char *text2, BOOL flag);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_SetOwnerState(int state);
ICQAPI_EXPORT BOOL ICQAPI_CALL ICQAPICall_SetOwnerPhoneState(int state);

ICQAPI_EXTERN_C_END

#endif
