/* The records that the client API reads and writes, byte for byte, and their release. */
#ifndef ICQAPIDATA_H
#define ICQAPIDATA_H

#include "ICQAPICallConv.h"
#include <vcl/WinTypes.h>

#include <stddef.h>
#include <stdint.h>

ICQAPI_EXTERN_C_BEGIN

/* Text fields hold their characters up to the first zero byte; a text that fills the whole
 * field has no terminating zero. */
typedef struct TBSICQAPI_User {
  int32_t UIN; /* also the input of ICQAPICall_GetFullUserData */
  int32_t Value1;
  int32_t IP;
  char Nickname[20];
  char Firstname[20];
  char Lastname[20];
  char Email[100];
  char City[100];
  char State[100];
  int32_t Value2;
  char Country[100];
  char HomePage[100];
  int32_t Age;
  char Phone[20];
  BYTE Byte1;
  /* three bytes of alignment gap, never read */
  int32_t Value3;
  int32_t Value4;
} TBSICQAPI_User;

typedef struct TBSICQAPI_Group {
  char Name[50];
  /* two bytes of alignment gap, never read */
  int32_t Count;
  TBSICQAPI_User *Users; /* Count records back to back; may be null */
} TBSICQAPI_Group;

/* Filled by ICQAPICall_GetFirewallSettings; nobody but the client reads its bytes. */
typedef struct TBSICQAPI_FireWallData {
  BYTE Data[64];
} TBSICQAPI_FireWallData;

#define ICQAPI_CHECK_OFFSET(type, field, offset)                                                   \
  ICQAPI_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")

ICQAPI_CHECK_OFFSET(TBSICQAPI_User, UIN, 0);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Value1, 4);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, IP, 8);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Nickname, 12);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Firstname, 32);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Lastname, 52);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Email, 72);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, City, 172);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, State, 272);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Value2, 372);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Country, 376);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, HomePage, 476);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Age, 576);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Phone, 580);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Byte1, 600);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Value3, 604);
ICQAPI_CHECK_OFFSET(TBSICQAPI_User, Value4, 608);
ICQAPI_STATIC_ASSERT(sizeof(TBSICQAPI_User) == 612, "TBSICQAPI_User size");

ICQAPI_CHECK_OFFSET(TBSICQAPI_Group, Name, 0);
ICQAPI_CHECK_OFFSET(TBSICQAPI_Group, Count, 52);
ICQAPI_CHECK_OFFSET(TBSICQAPI_Group, Users, 56);
/* 60 bytes with the 32-bit pointers of the real target; a 64-bit pointer makes it 64. */
ICQAPI_STATIC_ASSERT(sizeof(TBSICQAPI_Group) == 56 + (sizeof(void *) == 4 ? 4 : 8),
                     "TBSICQAPI_Group size");

#undef ICQAPI_CHECK_OFFSET

/* Releases a record from ICQAPICall_GetFullOwnerData, or the caller's calloc'ed record of
 * ICQAPICall_GetFullUserData. */
ICQAPI_EXPORT void ICQAPI_CALL ICQAPIUtil_FreeUser(TBSICQAPI_User *user);

ICQAPI_EXTERN_C_END

#endif
