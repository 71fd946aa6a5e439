// Unit main: the Exerciser's one form, TForm1, with a button for most of the component's
// calls and a log of its events.
#pragma once

#include "Talvane.h"

#include <vcl/ComCtrls.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

// Puts a TTalvane component behind a window of buttons and edit boxes. Control runs two ways: a
// click enters through one of the Click handlers, and the component reports back through the
// Talvane1 handlers. A TUserData record gets into the edit boxes through ShowUserData. The control
// pointers all start null, so no handler may use one before it has been set.
class TForm1 : public TForm {
public:
  explicit TForm1(TComponent *Owner);

  TLabel *Label16 = nullptr;
  TButton *btnRegisterNotify = nullptr;
  TTabbedNotebook *TabbedNotebook1 = nullptr;
  TLabel *lblEvents = nullptr;
  TListBox *lstLog = nullptr;
  TTalvane *Talvane1 = nullptr;

  // Page "Getting User Info".
  TGroupBox *GroupBox2 = nullptr;
  TButton *btnGetFullOwnerData = nullptr;
  TButton *btnGetFullUserData = nullptr;
  TLabel *Label6 = nullptr;
  // Separate from edtUserID on page "Sending stuff", so the two pages can hold different values at
  // the same time.
  TEdit *edtUIN = nullptr;
  TLabel *Label8 = nullptr;
  TEdit *edtIP = nullptr;
  TLabel *Label7 = nullptr;
  TEdit *edtNickname = nullptr;
  // This is the caption, despite having no prefix; the text itself is in edtFirstname.
  TLabel *Firstname = nullptr;
  TEdit *edtFirstname = nullptr;
  TLabel *Label9 = nullptr;
  TEdit *edtLastname = nullptr;
  TLabel *Label10 = nullptr;
  TEdit *edtEmail = nullptr;
  TLabel *Label11 = nullptr;
  TEdit *edtCity = nullptr;
  TLabel *lblState = nullptr;
  TEdit *edtState = nullptr;
  TLabel *Label13 = nullptr;
  TEdit *edtCountry = nullptr;
  TLabel *Label12 = nullptr;
  TEdit *edtHomePage = nullptr;
  TLabel *Label14 = nullptr;
  TEdit *edtAge = nullptr;
  TLabel *Label15 = nullptr;
  TEdit *edtPhone = nullptr;

  // Page "Sending stuff".
  TLabel *Label1 = nullptr;
  TEdit *edtUserID = nullptr;
  TLabel *Label2 = nullptr;
  TEdit *edtFiles = nullptr;
  TLabel *Label3 = nullptr;
  TEdit *edtURL = nullptr;
  TLabel *Label4 = nullptr;
  TEdit *edtMessage = nullptr;
  TButton *btnSendFile = nullptr;
  TButton *Button2 = nullptr;
  TButton *btnSendMessage = nullptr;
  TButton *btnSendExternal = nullptr;

  // Page "Misc".
  TButton *btnGetOnlineListPlacement = nullptr;
  TButton *btnGetOnlineListDetails = nullptr;
  TButton *btnGetOnlineListType = nullptr;
  TButton *btnGetDockingState = nullptr;
  TButton *btnGetGroupOnlineListDetails = nullptr;
  TListBox *lstOnlineUsers = nullptr;

  void btnRegisterNotifyClick(TObject *Sender);
  void btnGetFullOwnerDataClick(TObject *Sender);
  void btnGetFullUserDataClick(TObject *Sender);
  void btnSendFileClick(TObject *Sender);
  void Button2Click(TObject *Sender);
  void btnSendMessageClick(TObject *Sender);
  void btnGetDockingStateClick(TObject *Sender);
  void btnGetOnlineListPlacementClick(TObject *Sender);
  void btnGetOnlineListTypeClick(TObject *Sender);
  void btnGetOnlineListDetailsClick(TObject *Sender);
  void btnGetGroupOnlineListDetailsClick(TObject *Sender);

  // The component's events; they may arrive on the client library's thread.
  void Talvane1OnlineListChange(int iType);
  // Only a number arrives, without a TUserData, so showing the user's details takes a further
  // request for the record.
  void Talvane1OnlineFullUserDataChange(int UserID);
  void Talvane1AppBarStateChange(int iDockingState);
  void Talvane1OnlinePlacementChange();
  void Talvane1OwnerChange(int UserID);
  void Talvane1OwnerFullUserDataChange();
  void Talvane1OnlineListHandleChange(TEventWindowHandle hWindow);
  // The name comes by reference, so a handler that needs it after returning must keep its own
  // copy.
  void Talvane1FileReceived(const String &filename);

  // Fills the edit boxes of page "Getting User Info" from UserData.
  void ShowUserData(const TUserData &UserData);
};

extern TForm1 *Form1;
