// TTalvane: the non-visual component through which an application works with the running IM
// client, and the data classes it hands out.
#pragma once

#include <ICQAPICalls.h>
#include <ICQAPIData.h>
#include <ICQAPINotifications.h>
#include <vcl/Classes.h>
#include <vcl/ComponentClasses.h>

#include <cstddef>
#include <new>

// One user, as copied from a client record.
//
// It is created with new and freed with delete, as any object of the framework, or lives on
// the stack. The lists the component fills hold their TUserData objects in blocks of up to 64
// each, one allocation per block instead of one per user; a block goes back to the heap with
// the last of its objects, whichever deletes it and on whatever thread.
class TUserData : public TObject {
public:
  TUserData() = default;
  // A user made from the record at User, each text built once at its length.
  explicit TUserData(const TBSICQAPI_User *User);

  // A TUserData (or an object of a derived class) made with new has a block of its own; delete
  // finds the block of any, whether new or the component made it.
  static void *operator new(std::size_t size);
  static void operator delete(void *memory, std::size_t size);
  // A slot keeps the default alignment of new, so a derived class with an extended one cannot
  // be made with new.
  static void *operator new(std::size_t size, std::align_val_t alignment) = delete;

  // Overwrites every field from the record at User.
  void setInfo(const TBSICQAPI_User *User);

  int UIN = 0;
  int Value1 = 0;
  int IP = 0;
  String Nickname;
  String Firstname;
  String Lastname;
  String Email;
  String City;
  String State;
  int Value2 = 0;
  String Country;
  String HomePage;
  int Age = 0;
  String Phone;
  BYTE Byte1 = 0;
  int Value3 = 0;
  int Value4 = 0;
};

// One group of the online list. It owns the TUserData objects in Users and frees them with
// itself.
class TGroupData : public TObject {
public:
  TGroupData() = default;
  TGroupData(const TGroupData &) = delete;
  TGroupData &operator=(const TGroupData &) = delete;
  ~TGroupData() override;

  // Sets Name and Count, then appends the group's members to Users; a second call appends
  // them again.
  void setInfo(const TBSICQAPI_Group *Group);

  String Name;
  int Count = 0;
  TList Users; // of TUserData
};

using TOnlineListChangeEvent = TClosure<int /* iType */>;
using TOnlineFullUserDataChangeEvent = TClosure<int /* UserID */>;
using TAppBarStateChangeEvent = TClosure<int /* iDockingState */>;
using TOnlinePlacementChangeEvent = TClosure<>;
using TOwnerChangeEvent = TClosure<int /* UserID */>;
using TOwnerFullUserDataChangeEvent = TClosure<>;
using TOnlineListHandleChangeEvent = TClosure<TEventWindowHandle /* hWindow */>;
using TFileReceivedEvent = TClosure<const String & /* filename */>;

// Raised when a second component is created while one is alive.
class EThereCanBeOnlyOne : public Exception {
public:
  using Exception::Exception;
};

// <windows.h> defines SendMessage as SendMessageA or SendMessageW. Where it came first, the
// macro is set aside while the class is declared, so the method keeps its name, and restored
// after it for the program's own Win32 calls.
#pragma push_macro("SendMessage")
#undef SendMessage

// Only one TTalvane may exist in a process at a time, since the client delivers its
// notifications to plain functions. Every method makes its client calls and reports failure
// through its result; none raises. Events arrive after RegisterNotify, on the thread on
// which the client library delivers its notifications.
class TTalvane : public TComponent {
public:
  explicit TTalvane(TComponent *AOwner);
  TTalvane(const TTalvane &) = delete;
  TTalvane &operator=(const TTalvane &) = delete;
  ~TTalvane() override;

  bool GetDockingState(int &iDockingState);
  bool GetFirewallSettings(TBSICQAPI_FireWallData &FireWallData);
  // On failure UserData is left as it was.
  bool GetFullOwnerData(TUserData &UserData);
  bool GetFullUserData(int UserID, TUserData &UserData);
  // Appends one new TUserData per online user to List, which the caller owns with what it
  // holds; iCount is then List's count, whatever the result.
  bool GetOnlineListDetails(int &iCount, TList &List);
  bool GetOnlineListPlacement(int &iPlacement);
  bool RegisterNotify();
  bool UnRegisterNotify();
  bool SendFile(int UserID, const String &Files);
  int GetVersion();
  HWND GetWindowHandle();
  BOOL GetOnlineListType(int &iType);
  // As GetOnlineListDetails, with one new TGroupData per group.
  bool GetGroupOnlineListDetails(int &iCount, TList &List);
  BOOL SetOwnerState(int iState);
  BOOL SetOwnerPhoneState(int iState);
  BOOL SendMessage(int UserID, const String &Msg);
#if defined(_WIN32)
  // A call written as SendMessage in a file that includes <windows.h>, before or after this
  // header, reaches the method under the macro's expansion.
  BOOL SendMessageA(int UserID, const String &Msg) {
    return SendMessage(UserID, Msg);
  }
  BOOL SendMessageW(int UserID, const String &Msg) {
    return SendMessage(UserID, Msg);
  }
#endif
  BOOL SendURL(int UserID, const String &URL);
  BOOL SendExternal(int UserID, const String &Text1, const String &Text2, bool Flag);

  TEventInfoList PublishedEvents() const override;

  // Published events, in this order.
  TOnlineListChangeEvent OnOnlineListChange;
  TOnlineFullUserDataChangeEvent OnOnlineFullUserDataChange;
  TAppBarStateChangeEvent OnAppBarStateChange;
  TOnlinePlacementChangeEvent OnOnlinePlacementChange;
  TOwnerChangeEvent OnOwnerChange;
  TOwnerFullUserDataChangeEvent OnOwnerFullUserDataChange;
  TOnlineListHandleChangeEvent OnOnlineListHandleChange;
  TFileReceivedEvent OnFileReceived;
};

#pragma pop_macro("SendMessage")

// The notification function of number 2 (docking changes); the others are private.
void ICQAPI_CALL AppBarStateChange(int iDockingState);

// TTalvane in the component class registry: its name, a factory that creates it with an
// owner, and its published events.
extern const TComponentClass TTalvaneClass;

// Registers TTalvane on the palette page "Lumenfold"; a designer calls it when it installs a
// package that contains this unit.
void Register();
