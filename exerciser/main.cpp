/*
 * Builds the test window from a table: each row of ControlTable creates one control, stores it in
 * its TForm1 member and places it under a parent made by an earlier row. The constructor then
 * creates the TTalvane component and binds its events, but no event arrives until the
 * RegisterNotify button subscribes. The click handlers call the component straight away and put
 * the result in the edit boxes, the user list or a dialog. The event handlers work the other way
 * round: the client library raises them through the component on its own thread, and each adds one
 * line to lstLog.
 */
#include "main.h"

#include <vcl/Dialogs.h>

#include <memory>
#include <sstream>
#include <type_traits>

// Null until the program's main hands it to Application->CreateForm. The form's own methods do not
// read it.
TForm1 *Form1 = nullptr;

namespace {

using TClick = void (TForm1::*)(TObject *);
// Declared ahead because TCreate takes a row by reference, while the row itself holds a TCreate.
struct TControlRow;
using TCreate = void (*)(TForm1 &form, const TControlRow &row);

// One control of the form as designed. Places are in the parent's client coordinates; a label
// without a designed size is sized to its text.
struct TControlRow {
  // The Create instance for one member of TForm1, so the row carries the control's type without
  // naming it.
  TCreate Create;
  // Becomes the component's Name. Rows further down find their parent by this text, so renaming a
  // container means changing the Parent of its children too.
  const char *Name;
  const char *Parent; // null: the form
  int Page;           // the page of Parent, a notebook; -1 when Parent is not one
  // A Width of 0 means that just Left and Top are applied and Height is ignored.
  int Left, Top, Width, Height;
  const char *Content; // caption, edit text, or a notebook's pages one a line
  int TabOrder;        // -1 for controls that take no focus
  // Looked at for buttons alone; null leaves the button without a handler, as for btnSendExternal.
  TClick OnClick;
};

// Finds the parent by searching the components the form owns, which the controls join as they are
// constructed. A parent must therefore have been created, and named, by an earlier row; otherwise
// the search runs out and throws, which ends the form's construction.
TWinControl *FindParent(TForm1 &form, const TControlRow &row) {
  if (!row.Parent) return &form;
  for (int i = 0; i < form.ComponentCount(); ++i) {
    TComponent *component = form.Components(i);
    if (component->Name != row.Parent) continue;
    // The casts are unchecked, so Page has to be right: 0 or more only where Parent is the
    // notebook. GroupBox2 names TabbedNotebook1 with page 0 and lands on its first page, while
    // edtUIN names GroupBox2 with -1 and gets the box itself.
    if (row.Page >= 0) return static_cast<TTabbedNotebook *>(component)->Page(row.Page);
    return static_cast<TWinControl *>(component);
  }
  throw Exception(String("no parent control named ") + row.Parent);
}

// Create calls SetContent for every kind of control, and the overload decides which property takes
// the text. A new control type in the table needs an overload here.
void SetContent(TLabel &label, const char *text) {
  label.Caption = text;
}
void SetContent(TEdit &edit, const char *text) {
  edit.Text = text;
}
void SetContent(TButton &button, const char *text) {
  button.Caption = text;
}
void SetContent(TGroupBox &box, const char *text) {
  box.Caption = text;
}
// Does nothing, but lets Create compile for list boxes; their rows carry an empty text.
void SetContent(TListBox &, const char *) {}
void SetContent(TTabbedNotebook &notebook, const char *pages) {
  std::istringstream lines(pages);
  // Each line becomes a page, in order: "Getting User Info\nSending stuff\nMisc" adds three, which
  // the rows address as pages 0, 1 and 2. Reordering the lines would move the controls to other
  // pages.
  for (String page; std::getline(lines, page);)
    notebook.Pages->Add(page);
}

// Creates the control of one row into its member of the form.
template <auto Member> void Create(TForm1 &form, const TControlRow &row) {
  using T = std::remove_pointer_t<std::remove_reference_t<decltype(form.*Member)>>;
  // The form is the owner and deletes the control, so the member is a plain pointer that must not
  // be deleted.
  auto *control = new T(&form);
  form.*Member = control;
  control->Name = row.Name;
  // The parent comes before the bounds and the tab order, as both are relative to it.
  control->SetParent(FindParent(form, row));
  // A label with a designed size must stop fitting itself to its text before the caption is set
  // below, or the caption would change that size. Label16 keeps its 248 by 58 this way, while
  // Label6, with width 0, still sizes itself to "ICQ#".
  if constexpr (std::is_same_v<T, TLabel>)
    if (row.Width > 0) control->AutoSize = false;
  if (row.Width > 0) {
    control->SetBounds(row.Left, row.Top, row.Width, row.Height);
  } else {
    control->Left = row.Left;
    control->Top = row.Top;
  }
  SetContent(*control, row.Content);
  if constexpr (std::is_base_of_v<TWinControl, T>)
    if (row.TabOrder >= 0) control->TabOrder = row.TabOrder;
  if constexpr (std::is_same_v<T, TButton>)
    if (row.OnClick) control->OnClick = TNotifyEvent(&form, row.OnClick);
}

// Gives a row its first two entries, the Create instance and the name, from one identifier, so
// that the member and the component's Name cannot differ.
#define CONTROL(member) &Create<&TForm1::member>, #member

const char *const IntroText =
    "When ICQ is running, click RegisterNotify to accept ICQ notifications as component "
    "events.  Use the buttons below to experiment with some of the functionality of the "
    "TTalvane component.";

// The rows run from top to bottom, so a container stands above what it holds: TabbedNotebook1,
// then GroupBox2 on its first page, then the boxes within GroupBox2.
const TControlRow ControlTable[] = {
    {CONTROL(Label16), nullptr, -1, 16, 14, 248, 58, IntroText, -1, nullptr},
    {CONTROL(btnRegisterNotify), nullptr, -1, 296, 32, 97, 25, "RegisterNotify", 1,
     &TForm1::btnRegisterNotifyClick},
    {CONTROL(TabbedNotebook1), nullptr, -1, 8, 80, 473, 305,
     "Getting User Info\nSending stuff\nMisc", 0, nullptr},
    {CONTROL(lblEvents), nullptr, -1, 8, 392, 36, 13, "Events:", -1, nullptr},
    {CONTROL(lstLog), nullptr, -1, 8, 408, 473, 137, "", 2, nullptr},

    {CONTROL(GroupBox2), "TabbedNotebook1", 0, 8, 4, 441, 261, "", 0, nullptr},
    {CONTROL(btnGetFullOwnerData), "GroupBox2", -1, 24, 16, 121, 25, "GetFullOwnerData", 12,
     &TForm1::btnGetFullOwnerDataClick},
    {CONTROL(btnGetFullUserData), "GroupBox2", -1, 24, 48, 121, 25, "GetFullUserData", 13,
     &TForm1::btnGetFullUserDataClick},
    {CONTROL(Label6), "GroupBox2", -1, 16, 88, 0, 0, "ICQ#", -1, nullptr},
    {CONTROL(edtUIN), "GroupBox2", -1, 72, 85, 121, 21, "", 0, nullptr},
    {CONTROL(Label8), "GroupBox2", -1, 16, 112, 0, 0, "IP address", -1, nullptr},
    {CONTROL(edtIP), "GroupBox2", -1, 72, 109, 121, 21, "", 1, nullptr},
    {CONTROL(Label7), "GroupBox2", -1, 16, 140, 0, 0, "Nickname", -1, nullptr},
    {CONTROL(edtNickname), "GroupBox2", -1, 72, 136, 121, 21, "", 2, nullptr},
    {CONTROL(Firstname), "GroupBox2", -1, 16, 164, 0, 0, "Firstname", -1, nullptr},
    {CONTROL(edtFirstname), "GroupBox2", -1, 72, 160, 121, 21, "", 3, nullptr},
    {CONTROL(Label9), "GroupBox2", -1, 16, 188, 0, 0, "Lastname", -1, nullptr},
    {CONTROL(edtLastname), "GroupBox2", -1, 72, 184, 121, 21, "", 4, nullptr},
    {CONTROL(Label10), "GroupBox2", -1, 200, 84, 0, 0, "Email", -1, nullptr},
    {CONTROL(edtEmail), "GroupBox2", -1, 256, 80, 161, 21, "", 5, nullptr},
    {CONTROL(Label11), "GroupBox2", -1, 200, 108, 0, 0, "City", -1, nullptr},
    {CONTROL(edtCity), "GroupBox2", -1, 256, 104, 161, 21, "", 6, nullptr},
    {CONTROL(lblState), "GroupBox2", -1, 200, 132, 0, 0, "State", -1, nullptr},
    {CONTROL(edtState), "GroupBox2", -1, 256, 128, 161, 21, "", 7, nullptr},
    {CONTROL(Label13), "GroupBox2", -1, 200, 156, 0, 0, "Country", -1, nullptr},
    {CONTROL(edtCountry), "GroupBox2", -1, 256, 152, 161, 21, "", 8, nullptr},
    {CONTROL(Label12), "GroupBox2", -1, 200, 180, 0, 0, "Homepage", -1, nullptr},
    {CONTROL(edtHomePage), "GroupBox2", -1, 256, 176, 161, 21, "", 9, nullptr},
    {CONTROL(Label14), "GroupBox2", -1, 200, 204, 0, 0, "Age", -1, nullptr},
    {CONTROL(edtAge), "GroupBox2", -1, 256, 200, 41, 21, "", 10, nullptr},
    {CONTROL(Label15), "GroupBox2", -1, 200, 228, 0, 0, "Phone", -1, nullptr},
    {CONTROL(edtPhone), "GroupBox2", -1, 256, 224, 105, 21, "", 11, nullptr},

    {CONTROL(Label1), "TabbedNotebook1", 1, 8, 40, 0, 0, "User ID", -1, nullptr},
    {CONTROL(edtUserID), "TabbedNotebook1", 1, 8, 56, 121, 21, "", 0, nullptr},
    {CONTROL(Label2), "TabbedNotebook1", 1, 136, 40, 0, 0, "Files (separated by commas)", -1,
     nullptr},
    {CONTROL(edtFiles), "TabbedNotebook1", 1, 136, 56, 137, 21, "c:\\autoexec.bat", 1, nullptr},
    {CONTROL(Label3), "TabbedNotebook1", 1, 136, 83, 0, 0, "URL", -1, nullptr},
    {CONTROL(edtURL), "TabbedNotebook1", 1, 136, 99, 136, 21, "http://www.example.com/", 2,
     nullptr},
    {CONTROL(Label4), "TabbedNotebook1", 1, 136, 128, 0, 0, "Message", -1, nullptr},
    {CONTROL(edtMessage), "TabbedNotebook1", 1, 136, 144, 137, 21, "This is my message ...", 3,
     nullptr},
    {CONTROL(btnSendFile), "TabbedNotebook1", 1, 280, 54, 81, 25, "SendFile", 6,
     &TForm1::btnSendFileClick},
    {CONTROL(Button2), "TabbedNotebook1", 1, 280, 97, 81, 25, "SendURL", 5, &TForm1::Button2Click},
    {CONTROL(btnSendMessage), "TabbedNotebook1", 1, 280, 143, 81, 25, "SendMessage", 4,
     &TForm1::btnSendMessageClick},
    {CONTROL(btnSendExternal), "TabbedNotebook1", 1, 280, 187, 81, 25, "SendExternal", 7, nullptr},

    {CONTROL(btnGetOnlineListPlacement), "TabbedNotebook1", 2, 8, 40, 137, 25,
     "GetOnlineListPlacement", 0, &TForm1::btnGetOnlineListPlacementClick},
    {CONTROL(btnGetOnlineListDetails), "TabbedNotebook1", 2, 8, 72, 137, 25, "GetOnlineListDetails",
     1, &TForm1::btnGetOnlineListDetailsClick},
    {CONTROL(btnGetOnlineListType), "TabbedNotebook1", 2, 8, 104, 137, 25, "GetOnlineListType", 2,
     &TForm1::btnGetOnlineListTypeClick},
    {CONTROL(btnGetDockingState), "TabbedNotebook1", 2, 8, 136, 137, 25, "GetDockingState", 4,
     &TForm1::btnGetDockingStateClick},
    {CONTROL(btnGetGroupOnlineListDetails), "TabbedNotebook1", 2, 8, 168, 137, 25,
     "GetGroupOnlineListDetails", 5, &TForm1::btnGetGroupOnlineListDetailsClick},
    {CONTROL(lstOnlineUsers), "TabbedNotebook1", 2, 152, 40, 233, 97, "", 3, nullptr},
};

#undef CONTROL

// Indexed by the client's docking state, 0 to 4; the bound in btnGetDockingStateClick must match
// the number of names.
const char *const DockingStateNames[] = {"floating", "docked right", "docked left", "docked top",
                                         "docked bottom"};

// Frees what the list calls handed over: the list owns nothing itself.
void FreeItems(TList &list) {
  // TObject's destructor is virtual, so this serves both kinds of list; deleting a TGroupData also
  // frees the users in it.
  for (TObject *item : list)
    delete item;
  // Leaves no pointers to the deleted objects in the caller's list.
  list.Clear();
}

} // namespace

TForm1::TForm1(TComponent *Owner) : TForm(Owner) {
  Name = "Form1";
  Caption = "TTalvane TEST";
  SetBounds(255, 109, 499, 579);
  Position = poScreenCenter;
  Color = clBtnFace;
  Font.Name = "MS Sans Serif";
  Font.Height = -11;

  // The control members are set by this loop, so nothing before it may use them.
  for (const TControlRow &row : ControlTable)
    row.Create(*this, row);
  Label16->WordWrap = true;
  lstLog->ItemHeight = 13;
  lstOnlineUsers->ItemHeight = 13;
  // Follows the loop because the pages exist only once the notebook's row has been created.
  TabbedNotebook1->PageIndex = 0;
  TabbedNotebook1->TabFont.Name = "MS Sans Serif";
  TabbedNotebook1->TabFont.Height = -11;
  TabbedNotebook1->TabFont.Color = clBtnText;

  // Created after the controls its handlers write to: a form destroys its components last
  // first, so the component, and with it the subscription, goes before any of them.
  Talvane1 = new TTalvane(this);
  Talvane1->Name = "Talvane1";
  // Binding the handlers does not subscribe; the log stays empty until btnRegisterNotifyClick
  // succeeds. With the handlers bound first, no event can find its slot empty.
  Talvane1->OnOnlineListChange = TOnlineListChangeEvent(this, &TForm1::Talvane1OnlineListChange);
  Talvane1->OnOnlineFullUserDataChange =
      TOnlineFullUserDataChangeEvent(this, &TForm1::Talvane1OnlineFullUserDataChange);
  Talvane1->OnAppBarStateChange = TAppBarStateChangeEvent(this, &TForm1::Talvane1AppBarStateChange);
  Talvane1->OnOnlinePlacementChange =
      TOnlinePlacementChangeEvent(this, &TForm1::Talvane1OnlinePlacementChange);
  Talvane1->OnOwnerChange = TOwnerChangeEvent(this, &TForm1::Talvane1OwnerChange);
  Talvane1->OnOwnerFullUserDataChange =
      TOwnerFullUserDataChangeEvent(this, &TForm1::Talvane1OwnerFullUserDataChange);
  Talvane1->OnOnlineListHandleChange =
      TOnlineListHandleChangeEvent(this, &TForm1::Talvane1OnlineListHandleChange);
  Talvane1->OnFileReceived = TFileReceivedEvent(this, &TForm1::Talvane1FileReceived);
}

// Overwrites the boxes, including edtUIN, which btnGetFullUserDataClick reads as its input. The IP
// field is shown as one decimal number, not in dotted form.
void TForm1::ShowUserData(const TUserData &UserData) {
  edtUIN->Text = IntToStr(UserData.UIN);
  edtIP->Text = IntToStr(UserData.IP);
  edtNickname->Text = UserData.Nickname;
  edtFirstname->Text = UserData.Firstname;
  edtLastname->Text = UserData.Lastname;
  edtEmail->Text = UserData.Email;
  edtCity->Text = UserData.City;
  edtState->Text = UserData.State;
  edtCountry->Text = UserData.Country;
  edtHomePage->Text = UserData.HomePage;
  edtAge->Text = IntToStr(UserData.Age);
  edtPhone->Text = UserData.Phone;
}

void TForm1::btnRegisterNotifyClick(TObject *) {
  if (!Talvane1->RegisterNotify()) ShowMessage("RegisterNotify error");
}

// A failed call still fills the boxes (with what a fresh record holds), and says so.
void TForm1::btnGetFullOwnerDataClick(TObject *) {
  auto user = std::make_unique<TUserData>();
  bool ok = Talvane1->GetFullOwnerData(*user);
  ShowUserData(*user);
  if (!ok) ShowMessage("GetFullOwnerData failed");
}

void TForm1::btnGetFullUserDataClick(TObject *) {
  auto user = std::make_unique<TUserData>();
  // Text that is not a number gives -1, which doubles as the mark for no input, so a typed -1 is
  // refused as well. Unlike the owner's button, a failed lookup here leaves the boxes as they
  // were.
  int uin = StrToIntDef(edtUIN->Text, -1);
  if (uin == -1)
    ShowMessage("Enter the user's ICQ#");
  else if (Talvane1->GetFullUserData(uin, *user))
    ShowUserData(*user);
  else
    ShowMessage("GetUserData failed");
}

void TForm1::btnSendFileClick(TObject *) {
  // A user ID that is not a number is sent as 0, as with the other two send buttons, and the
  // result of the call is not shown.
  Talvane1->SendFile(StrToIntDef(edtUserID->Text, 0), edtFiles->Text);
}

void TForm1::Button2Click(TObject *) {
  Talvane1->SendURL(StrToIntDef(edtUserID->Text, 0), edtURL->Text);
}

void TForm1::btnSendMessageClick(TObject *) {
  Talvane1->SendMessage(StrToIntDef(edtUserID->Text, 0), edtMessage->Text);
}

void TForm1::btnGetDockingStateClick(TObject *) {
  int state = 0;
  if (!Talvane1->GetDockingState(state)) {
    ShowMessage("Unable to retrieve docking state.");
    return;
  }
  // The range check keeps a state without a name from reading past the table: 2 shows "docked
  // left", while 7 shows an empty name.
  String name = state >= 0 && state < 5 ? DockingStateNames[state] : "";
  ShowMessage("Docking state: " + name);
}

void TForm1::btnGetOnlineListPlacementClick(TObject *) {
  int placement = 0;
  if (!Talvane1->GetOnlineListPlacement(placement)) {
    ShowMessage("Unable to retrieve online list placement.");
    return;
  }
  // Any value other than 0 counts as above.
  MessageDlg(placement != 0 ? "Online tab is above the contact list."
                            : "Online tab is NOT above the contact list.",
             mtInformation, {mbOK}, 0);
}

void TForm1::btnGetOnlineListTypeClick(TObject *) {
  int type = 0;
  if (!Talvane1->GetOnlineListType(type)) {
    ShowMessage("Unable to retrieve online list type.");
    return;
  }
  MessageDlg(type != 0 ? "List shown in the ICQ Client main window: group mode"
                       : "List shown in the ICQ Client main window: regular mode",
             mtInformation, {mbOK}, 0);
}

void TForm1::btnGetOnlineListDetailsClick(TObject *) {
  lstOnlineUsers->Items->Clear();
  TList list;
  int count = 0;
  // The result is not needed: count comes back as the list's own count even after a failure. The
  // list starts empty, so a failed call shows "number of online users: 0" and the loop stays
  // within the list.
  Talvane1->GetOnlineListDetails(count, list);
  for (int i = 0; i < count; ++i) {
    // The cast holds because GetOnlineListDetails appends nothing but TUserData objects.
    auto *user = static_cast<TUserData *>(list.Items(i));
    lstOnlineUsers->Items->Add(user->Firstname + " " + user->Lastname);
  }
  lstOnlineUsers->Items->Add("number of online users: " + IntToStr(count));
  // Must come after the loop, which still reads names from these objects.
  FreeItems(list);
}

void TForm1::btnGetGroupOnlineListDetailsClick(TObject *) {
  lstOnlineUsers->Items->Clear();
  TList list;
  int count = 0;
  Talvane1->GetGroupOnlineListDetails(count, list);
  // Shows one line per group, by name, without its members, so two groups of three users each end
  // with a count of 2.
  for (int i = 0; i < count; ++i)
    lstOnlineUsers->Items->Add(static_cast<TGroupData *>(list.Items(i))->Name);
  lstOnlineUsers->Items->Add("number of online groups: " + IntToStr(count));
  FreeItems(list);
}

// Like the handlers below, this runs on the client library's notification thread, not in response
// to a click.
void TForm1::Talvane1OnlineListChange(int iType) {
  lstLog->Items->Add("OnOnlineListChange, iType = " + IntToStr(iType));
}

void TForm1::Talvane1OnlineFullUserDataChange(int UserID) {
  lstLog->Items->Add("OnOnlineFullUserDataChange, UserID = " + IntToStr(UserID));
}

// Logs the raw number, where the GetDockingState button shows its name.
void TForm1::Talvane1AppBarStateChange(int iDockingState) {
  lstLog->Items->Add("OnAppBarStateChange, DockingState = " + IntToStr(iDockingState));
}

void TForm1::Talvane1OnlinePlacementChange() {
  lstLog->Items->Add("OnOnlinePlacementChange");
}

// The event brings the new owner's ID, but the log line leaves it out.
void TForm1::Talvane1OwnerChange(int) {
  lstLog->Items->Add("OnOwnerChange");
}

void TForm1::Talvane1OwnerFullUserDataChange() {
  lstLog->Items->Add("OnOwnerFullUserDataChange");
}

void TForm1::Talvane1OnlineListHandleChange(TEventWindowHandle) {
  lstLog->Items->Add("OnOnlineListHandleChange");
}

// The component turns a null name from the client into an empty string, so the line then ends
// after "filename = ".
void TForm1::Talvane1FileReceived(const String &filename) {
  lstLog->Items->Add("OnFileReceived, filename = " + filename);
}
