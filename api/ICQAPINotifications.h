/* Notifications: the numbers the client announces changes under, the shapes of the functions
 * it calls for them, and their installation. */
#ifndef ICQAPINOTIFICATIONS_H
#define ICQAPINOTIFICATIONS_H

#include "ICQAPICallConv.h"
#include <vcl/WinTypes.h>

#include <stdint.h>

ICQAPI_EXTERN_C_BEGIN

enum {
  ICQAPINotify_OnlineListChange = 0,         /* one integer: the kind of change */
  ICQAPINotify_OnlineFullUserDataChange = 1, /* one integer: the user's number */
  ICQAPINotify_AppBarStateChange = 2,        /* one integer: the docking state */
  ICQAPINotify_OnlinePlacementChange = 3,    /* nothing */
  ICQAPINotify_OwnerChange = 4,              /* one integer: the owner's number */
  ICQAPINotify_OwnerFullUserDataChange = 5,  /* nothing */
  ICQAPINotify_OnlineListHandleChange = 6,   /* one window handle */
  ICQAPINotify_FileReceived = 8              /* one zero-terminated text: the file name */
};

typedef void(ICQAPI_CALL *TICQAPINotifyInteger)(int32_t value);
typedef void(ICQAPI_CALL *TICQAPINotifyNone)(void);
typedef void(ICQAPI_CALL *TICQAPINotifyHandle)(HWND window);
typedef void(ICQAPI_CALL *TICQAPINotifyText)(const char *text);

/* Installs the function that the client calls for one notification number; the function
 * must have the shape that belongs to that number. */
ICQAPI_EXPORT void ICQAPI_CALL ICQAPIUtil_SetUserNotificationFunc(int notification, void *function);

ICQAPI_EXTERN_C_END

#endif
