// The form as designed: every control's name, kind, parent, place, size, text and tab order.
#include "FormFixture.h"

#include <map>

namespace {

// The table of these rows drives three of the tests below. Left and Top count from the parent's
// client area, as the control's own Left() and Top() do, not from the form's.
struct TExpectedControl {
  const char *Name;
  const char *Kind;
  const char *Parent;           // a page is named by its caption
  // With a Width of 0 the row's Height is not read either: the test then only asks that both of
  // the control's extents be above zero.
  int Left, Top, Width, Height; // a Width of 0: sized to its text
  const char *Text;
  // Counted within one parent, so 0 recurs in Form1, in GroupBox2 and on each page. A control that
  // is no TWinControl has no tab order, and the test puts -1 in its stead.
  int TabOrder; // -1: takes no focus
};

// The pieces join into one string that is compared exactly, including the two spaces after
// "events.".
const char *const Intro =
    "When ICQ is running, click RegisterNotify to accept ICQ notifications as component "
    "events.  Use the buttons below to experiment with some of the functionality of the "
    "TTalvane component.";

// The form's controls must match these rows one for one: a control added to the form needs a row
// here, or the count in EveryControlAsDesigned fails. The order of the rows is free, since
// controls are looked up by name and tab orders are sorted before use. The notebook's pages have
// no rows, so the count also relies on the form not listing them among its components.
const TExpectedControl ExpectedControls[] = {
    {"Label16", "TLabel", "Form1", 16, 14, 248, 58, Intro, -1},
    {"btnRegisterNotify", "TButton", "Form1", 296, 32, 97, 25, "RegisterNotify", 1},
    {"TabbedNotebook1", "TTabbedNotebook", "Form1", 8, 80, 473, 305, "", 0},
    {"lblEvents", "TLabel", "Form1", 8, 392, 36, 13, "Events:", -1},
    {"lstLog", "TListBox", "Form1", 8, 408, 473, 137, "", 2},
    {"GroupBox2", "TGroupBox", "Getting User Info", 8, 4, 441, 261, "", 0},
    {"btnGetFullOwnerData", "TButton", "GroupBox2", 24, 16, 121, 25, "GetFullOwnerData", 12},
    {"btnGetFullUserData", "TButton", "GroupBox2", 24, 48, 121, 25, "GetFullUserData", 13},
    {"Label6", "TLabel", "GroupBox2", 16, 88, 0, 0, "ICQ#", -1},
    {"edtUIN", "TEdit", "GroupBox2", 72, 85, 121, 21, "", 0},
    {"Label8", "TLabel", "GroupBox2", 16, 112, 0, 0, "IP address", -1},
    {"edtIP", "TEdit", "GroupBox2", 72, 109, 121, 21, "", 1},
    {"Label7", "TLabel", "GroupBox2", 16, 140, 0, 0, "Nickname", -1},
    {"edtNickname", "TEdit", "GroupBox2", 72, 136, 121, 21, "", 2},
    {"Firstname", "TLabel", "GroupBox2", 16, 164, 0, 0, "Firstname", -1},
    {"edtFirstname", "TEdit", "GroupBox2", 72, 160, 121, 21, "", 3},
    {"Label9", "TLabel", "GroupBox2", 16, 188, 0, 0, "Lastname", -1},
    {"edtLastname", "TEdit", "GroupBox2", 72, 184, 121, 21, "", 4},
    {"Label10", "TLabel", "GroupBox2", 200, 84, 0, 0, "Email", -1},
    {"edtEmail", "TEdit", "GroupBox2", 256, 80, 161, 21, "", 5},
    {"Label11", "TLabel", "GroupBox2", 200, 108, 0, 0, "City", -1},
    {"edtCity", "TEdit", "GroupBox2", 256, 104, 161, 21, "", 6},
    {"lblState", "TLabel", "GroupBox2", 200, 132, 0, 0, "State", -1},
    {"edtState", "TEdit", "GroupBox2", 256, 128, 161, 21, "", 7},
    {"Label13", "TLabel", "GroupBox2", 200, 156, 0, 0, "Country", -1},
    {"edtCountry", "TEdit", "GroupBox2", 256, 152, 161, 21, "", 8},
    {"Label12", "TLabel", "GroupBox2", 200, 180, 0, 0, "Homepage", -1},
    {"edtHomePage", "TEdit", "GroupBox2", 256, 176, 161, 21, "", 9},
    {"Label14", "TLabel", "GroupBox2", 200, 204, 0, 0, "Age", -1},
    {"edtAge", "TEdit", "GroupBox2", 256, 200, 41, 21, "", 10},
    {"Label15", "TLabel", "GroupBox2", 200, 228, 0, 0, "Phone", -1},
    {"edtPhone", "TEdit", "GroupBox2", 256, 224, 105, 21, "", 11},
    {"Label1", "TLabel", "Sending stuff", 8, 40, 0, 0, "User ID", -1},
    {"edtUserID", "TEdit", "Sending stuff", 8, 56, 121, 21, "", 0},
    {"Label2", "TLabel", "Sending stuff", 136, 40, 0, 0, "Files (separated by commas)", -1},
    {"edtFiles", "TEdit", "Sending stuff", 136, 56, 137, 21, "c:\\autoexec.bat", 1},
    {"Label3", "TLabel", "Sending stuff", 136, 83, 0, 0, "URL", -1},
    {"edtURL", "TEdit", "Sending stuff", 136, 99, 136, 21, "http://www.example.com/", 2},
    {"Label4", "TLabel", "Sending stuff", 136, 128, 0, 0, "Message", -1},
    {"edtMessage", "TEdit", "Sending stuff", 136, 144, 137, 21, "This is my message ...", 3},
    {"btnSendFile", "TButton", "Sending stuff", 280, 54, 81, 25, "SendFile", 6},
    {"Button2", "TButton", "Sending stuff", 280, 97, 81, 25, "SendURL", 5},
    {"btnSendMessage", "TButton", "Sending stuff", 280, 143, 81, 25, "SendMessage", 4},
    {"btnSendExternal", "TButton", "Sending stuff", 280, 187, 81, 25, "SendExternal", 7},
    {"btnGetOnlineListPlacement", "TButton", "Misc", 8, 40, 137, 25, "GetOnlineListPlacement", 0},
    {"btnGetOnlineListDetails", "TButton", "Misc", 8, 72, 137, 25, "GetOnlineListDetails", 1},
    {"btnGetOnlineListType", "TButton", "Misc", 8, 104, 137, 25, "GetOnlineListType", 2},
    {"btnGetDockingState", "TButton", "Misc", 8, 136, 137, 25, "GetDockingState", 4},
    {"btnGetGroupOnlineListDetails", "TButton", "Misc", 8, 168, 137, 25,
     "GetGroupOnlineListDetails", 5},
    {"lstOnlineUsers", "TListBox", "Misc", 152, 40, 233, 97, "", 3},
};

// The page is tried first because the table names pages by caption. A control without a parent
// gives an empty string, which matches no row.
String ParentName(const TControl &control) {
  if (auto *page = dynamic_cast<const TTabPage *>(control.Parent())) return page->Caption();
  return control.Parent() ? control.Parent()->Name : String();
}

// Each kind keeps its text under a different accessor, hence the chain of casts. A list box gives
// its lines joined, so the empty lists match "" in the table; the notebook falls through to the
// last return and matches "" too.
String TextOf(const TControl &control) {
  if (auto *c = dynamic_cast<const TLabel *>(&control)) return c->Caption();
  if (auto *c = dynamic_cast<const TButton *>(&control)) return c->Caption();
  if (auto *c = dynamic_cast<const TEdit *>(&control)) return c->Text();
  if (auto *c = dynamic_cast<const TGroupBox *>(&control)) return c->Caption();
  if (auto *c = dynamic_cast<const TListBox *>(&control)) return c->Items->Text();
  return "";
}

using LayoutTest = FormFixture;

// Count and lookup work together: the lookup finds a missing control, the count one that has no
// row.
TEST_F(LayoutTest, EveryControlAsDesigned) {
  int controls = 0;
  // Each cast that succeeds adds 1; components that are not controls, such as Talvane1, add 0.
  for (int i = 0; i < form->ComponentCount(); ++i)
    controls += dynamic_cast<TControl *>(form->Components(i)) != nullptr;
  EXPECT_EQ(controls, static_cast<int>(std::size(ExpectedControls)));

  for (const TExpectedControl &row : ExpectedControls) {
    SCOPED_TRACE(row.Name);
    // Find gives null for an unknown name and the cast gives null for a component that is no
    // control, so the assertion covers both. It ends the test at once, as everything after it
    // dereferences the pointer.
    auto *control = dynamic_cast<TControl *>(Find(row.Name));
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->ClassName(), row.Kind);
    EXPECT_EQ(ParentName(*control), row.Parent);
    EXPECT_EQ(control->Left(), row.Left);
    EXPECT_EQ(control->Top(), row.Top);
    // The size of an auto-sized label follows from its measured text, so no fixed number is
    // expected for it.
    if (row.Width > 0) {
      EXPECT_EQ(control->Width(), row.Width);
      EXPECT_EQ(control->Height(), row.Height);
    } else {
      EXPECT_GT(control->Width(), 0);
      EXPECT_GT(control->Height(), 0);
    }
    EXPECT_EQ(TextOf(*control), row.Text);
    auto *windowed = dynamic_cast<TWinControl *>(control);
    EXPECT_EQ(windowed ? windowed->TabOrder() : -1, row.TabOrder);

    // The window was told the same place, in the form's client coordinates.
    const headless::WidgetState &state = headless::StateOf(*control);
    EXPECT_EQ(state.formLeft, control->FormLeft());
    EXPECT_EQ(state.formTop, control->FormTop());
    EXPECT_EQ(state.width, control->Width());
    EXPECT_EQ(state.height, control->Height());
    EXPECT_EQ(state.parent, control->Parent());
    EXPECT_EQ(state.fontName, "MS Sans Serif");
    EXPECT_EQ(state.fontHeight, -11);
    // And the same text: an edit box's as its text, the others' as their caption.
    if (dynamic_cast<TEdit *>(control)) {
      EXPECT_EQ(state.text, row.Text);
    } else if (!dynamic_cast<TListBox *>(control) && !dynamic_cast<TTabbedNotebook *>(control)) {
      EXPECT_EQ(state.caption, row.Text);
    }
  }
}

// Tab moves through each container's windowed children in the order of their TabOrder.
TEST_F(LayoutTest, TabListsFollowTheTabOrder) {
  // Pairs with the tab order first, so that sorting them orders the names by it.
  std::map<String, std::vector<std::pair<int, String>>> byParent;
  for (const TExpectedControl &row : ExpectedControls)
    if (row.TabOrder >= 0) byParent[row.Parent].emplace_back(row.TabOrder, row.Name);

  // Every parent that has a focusable row needs an entry here, since at() throws for a missing
  // key. The page numbers follow the order of the notebook's tabs.
  std::map<String, const TWinControl *> containers = {
      {"Form1", form.get()},
      {"GroupBox2", form->GroupBox2},
      {"Getting User Info", form->TabbedNotebook1->Page(0)},
      {"Sending stuff", form->TabbedNotebook1->Page(1)},
      {"Misc", form->TabbedNotebook1->Page(2)},
  };
  for (auto &[parent, entries] : byParent) {
    SCOPED_TRACE(parent);
    // For "Sending stuff" the table lists the buttons as 6, 5, 4, 7; sorted, btnSendMessage (4)
    // comes first, then Button2, btnSendFile and btnSendExternal.
    std::sort(entries.begin(), entries.end());
    std::vector<String> expected;
    for (const auto &entry : entries)
      expected.push_back(entry.second);
    std::vector<String> actual, shown;
    // The order is checked twice: as the control computes it, and as the backend was last told it.
    // A change that fails to reach the backend shows only in the second.
    for (const TWinControl *child : containers.at(parent)->TabList())
      actual.push_back(child->Name);
    for (const TControl *child : headless::StateOf(*containers.at(parent)).tabList)
      shown.push_back(child->Name);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(shown, expected);
  }
}

TEST_F(LayoutTest, FormCaptionSizeColourAndFont) {
  EXPECT_EQ(form->Name, "Form1");
  EXPECT_EQ(form->Caption(), "TTalvane TEST");
  EXPECT_EQ(form->Width(), 499);
  EXPECT_EQ(form->Height(), 579);
  // Every control stands inside the client area that the outer size leaves.
  EXPECT_EQ(form->ClientWidth(), 491);
  // The frame around the client area thus takes 499 - 491 = 8 pixels of the width and 579 - 552 =
  // 27 of the height.
  EXPECT_EQ(form->ClientHeight(), 552);
  EXPECT_EQ(form->Color(), clBtnFace);
  EXPECT_EQ(form->Font.Name(), "MS Sans Serif");
  EXPECT_EQ(form->Font.Height(), -11);
  EXPECT_EQ(form->Position(), poScreenCenter);
  for (const TExpectedControl &row : ExpectedControls) {
    auto *control = dynamic_cast<TControl *>(Find(row.Name));
    // The sum is the first pixel past the control, so equality still fits. The list lstLog ends at
    // 8 + 473 = 481 of 491 across and 408 + 137 = 545 of 552 down.
    EXPECT_LE(control->FormLeft() + control->Width(), form->ClientWidth()) << row.Name;
    EXPECT_LE(control->FormTop() + control->Height(), form->ClientHeight()) << row.Name;
  }
}

TEST_F(LayoutTest, OpensCentredWhateverItsDesignedPlace) {
  // Until it is shown, the form stays at its designed place; poScreenCenter takes effect in Show.
  EXPECT_EQ(form->Left(), 255);
  EXPECT_EQ(form->Top(), 109);
  // Set before Show, which reads it to centre the form. Integer division rounds down: 781 / 2
  // gives 390 and 445 / 2 gives 222.
  headless::SetScreenSize({1280, 1024});
  form->Show();
  EXPECT_TRUE(form->Showing());
  EXPECT_EQ(form->Left(), (1280 - 499) / 2);
  EXPECT_EQ(form->Top(), (1024 - 579) / 2);
  EXPECT_EQ(headless::StateOf(*form).formLeft, (1280 - 499) / 2);
  // The screen size belongs to the backend, not to the form, and the fixture's SetUp does not set
  // it, so the value above would carry over into later tests of the same process.
  headless::SetScreenSize({1024, 768});
}

TEST_F(LayoutTest, NotebookHasThreePagesAndOpensOnTheFirst) {
  TTabbedNotebook &notebook = *form->TabbedNotebook1;
  ASSERT_EQ(notebook.PageCount(), 3);
  // Text() ends every line with a newline, the last one included.
  EXPECT_EQ(notebook.Pages->Text(), "Getting User Info\nSending stuff\nMisc\n");
  EXPECT_EQ(notebook.PageIndex(), 0);
  EXPECT_EQ(headless::StateOf(notebook).pageIndex, 0);
  EXPECT_TRUE(notebook.Page(0)->Visible());
  EXPECT_FALSE(notebook.Page(1)->Visible());
  EXPECT_FALSE(notebook.Page(2)->Visible());
  EXPECT_EQ(notebook.TabFont.Name(), "MS Sans Serif");
  EXPECT_EQ(notebook.TabFont.Height(), -11);
  EXPECT_EQ(notebook.TabFont.Color(), clBtnText);
  EXPECT_EQ(headless::StateOf(notebook).tabFontColor, clBtnText);

  // Pages count from 0, so this is "Misc". Selecting it must hide the first page as well as show
  // the new one.
  notebook.PageSelected(2);
  EXPECT_EQ(notebook.PageIndex(), 2);
  EXPECT_FALSE(notebook.Page(0)->Visible());
  EXPECT_TRUE(notebook.Page(2)->Visible());
}

TEST_F(LayoutTest, ControlSpecifics) {
  // Wrapping with a fixed size keeps the long intro within its designed 248 x 58 box, which is why
  // its row in the table has a real width.
  EXPECT_TRUE(form->Label16->WordWrap());
  EXPECT_FALSE(form->Label16->AutoSize());
  EXPECT_EQ(form->lstLog->ItemHeight(), 13);
  EXPECT_EQ(form->lstOnlineUsers->ItemHeight(), 13);
  EXPECT_EQ(form->lstLog->Items->Count(), 0);
  EXPECT_EQ(form->lstOnlineUsers->Items->Count(), 0);
  EXPECT_EQ(form->GroupBox2->Caption(), "");
  EXPECT_EQ(form->Talvane1->Name, "Talvane1");
  EXPECT_EQ(form->Talvane1->Owner(), form.get());
}

TEST_F(LayoutTest, ListBoxesKeepTheOrderLinesWereAddedIn) {
  // Neither sorted (alpha, mid, zeta) nor reversed (mid, alpha, zeta), so a list that sorts its
  // lines or adds them at the front fails.
  for (const char *line : {"zeta", "alpha", "mid"})
    form->lstOnlineUsers->Items->Add(line);
  EXPECT_EQ(Lines(*form->lstOnlineUsers), (std::vector<String>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(headless::StateOf(*form->lstOnlineUsers).items,
            (std::vector<String>{"zeta", "alpha", "mid"}));
}

} // namespace
