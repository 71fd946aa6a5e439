// The Exerciser's form on the Win32 backend, under Wine in a virtual desktop on a private Xvfb
// display, talking through the client library to a real icqsim.exe: mouse and keyboard input
// through SendInput, the client's notifications pushed from icqsim's console, and what the
// windows then show and icqsim printed. A watchdog answers every message box: the steps that
// expect one check what it said, and any other fails the step with its title.
#include "CaptionFit.h"
#include "NotificationPushes.h"
#include "main.h"

#include <testsupport/ChildProcess.h>

#include <vcl/Forms.h>
#include <vcl/Win32.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using win32_backend::WindowOf;

constexpr auto Patience = 20s;

const char *ProgramTitle = "exerciser_win32_test";

std::string ClassOf(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string TextOf(HWND window) {
  std::vector<char> text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1);
  GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  return text.data();
}

// A message box as the watchdog found it, before it answered it.
struct SeenBox {
  std::string Title;
  std::string Text;
  std::vector<int> Buttons; // the identifiers of the buttons shown: IDOK, IDYES, ...
  HICON Icon = nullptr;     // null: no icon
};

// Watches the GUI thread for message boxes, notes what each shows and presses its default
// button, so that no box can hold the test in its modal loop.
class BoxWatchdog {
public:
  explicit BoxWatchdog(DWORD guiThread) : thread_([this, guiThread] { Watch(guiThread); }) {}
  ~BoxWatchdog() {
    stop_ = true;
    thread_.join();
  }

  std::vector<SeenBox> Take() {
    std::lock_guard lock(mutex_);
    std::vector<SeenBox> boxes(seen_.begin(), seen_.end());
    seen_.clear();
    return boxes;
  }

private:
  static BOOL CALLBACK IsBox(HWND window, LPARAM result) {
    if (ClassOf(window) == "#32770" && IsWindowVisible(window)) {
      *reinterpret_cast<HWND *>(result) = window;
      return FALSE;
    }
    return TRUE;
  }

  static HWND FindBox(DWORD guiThread) {
    HWND found = nullptr;
    EnumThreadWindows(guiThread, IsBox, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  static BOOL CALLBACK ReadIcon(HWND child, LPARAM result) {
    LONG style = GetWindowLongA(child, GWL_STYLE);
    if (ClassOf(child) == "Static" && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(child))
      *reinterpret_cast<HICON *>(result) =
          reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    return TRUE;
  }

  static HICON IconOf(HWND box) {
    HICON icon = nullptr;
    EnumChildWindows(box, ReadIcon, reinterpret_cast<LPARAM>(&icon));
    return icon;
  }

  void Watch(DWORD guiThread) {
    while (!stop_) {
      if (HWND box = FindBox(guiThread)) {
        SeenBox seen;
        seen.Title = TextOf(box);
        if (HWND text = GetDlgItem(box, 0xFFFF)) seen.Text = TextOf(text);
        for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
          if (HWND button = GetDlgItem(box, id); button && IsWindowVisible(button))
            seen.Buttons.push_back(id);
        seen.Icon = IconOf(box);
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(seen);
        }
        LRESULT defaultId = SendMessageA(box, DM_GETDEFID, 0, 0);
        int id = HIWORD(defaultId) == DC_HASDEFID ? LOWORD(defaultId)
                 : seen.Buttons.empty()           ? IDCANCEL
                                                  : seen.Buttons.front();
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
        for (int i = 0; i < 500 && IsWindow(box); ++i)
          Sleep(10);
      }
      Sleep(20);
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<SeenBox> seen_;
  std::thread thread_;
};

class Win32GuiTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    pipe_ = "\\\\.\\pipe\\exerciser-gui-" + std::to_string(GetCurrentProcessId());
    icqsim_ = new testsupport::ChildProcess({ICQSIM_PATH, "--socket", pipe_},
                                            testsupport::ChildProcess::Stderr::Discarded);
    ASSERT_TRUE(icqsim_->WaitForLine("icqsim: listening on " + pipe_, Patience));
    _putenv_s("ICQMAPI_SOCKET", pipe_.c_str());

    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    watchdog_ = new BoxWatchdog(GetCurrentThreadId());
    ASSERT_TRUE(PumpUntil([] { return IsWindowVisible(WindowOf(*Form1)) != FALSE; }));
  }

  static void TearDownTestSuite() {
    delete watchdog_;
    watchdog_ = nullptr;
    delete Form1;
    Form1 = nullptr;
    delete icqsim_;
    icqsim_ = nullptr;
  }

  void TearDown() override {
    for (const SeenBox &box : watchdog_->Take())
      ADD_FAILURE() << "a message box opened: \"" << box.Title << "\": " << box.Text;
  }

  // Handles the window's messages and queued changes until done() holds.
  static bool PumpUntil(const std::function<bool()> &done,
                        std::chrono::milliseconds patience = Patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Application->ProcessMessages();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
  }

  // Handles messages for a while: for what must not happen.
  static void PumpFor(std::chrono::milliseconds time) {
    PumpUntil([] { return false; }, time);
  }

  // Reads what icqsim prints, while the window handles messages, until a line holds text.
  static bool WaitForOutput(const std::string &text) {
    auto deadline = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto line = icqsim_->ReadLine(20ms)) {
        if (line->find(text) != std::string::npos) return true;
        continue;
      }
      Application->ProcessMessages();
    }
    return false;
  }

  static void Send(std::vector<INPUT> inputs) {
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }

  // A left click at a point of the screen, as the mouse makes it. Each event carries the
  // point: the display's own pointer, which the virtual desktop follows, may report an older
  // place between the events.
  static void ClickAt(POINT point) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    std::vector<INPUT> inputs(3);
    for (INPUT &input : inputs) {
      input.type = INPUT_MOUSE;
      input.mi.dx = (point.x * 65536 + width / 2) / width;
      input.mi.dy = (point.y * 65536 + height / 2) / height;
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    inputs[2].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    Send(inputs);
  }

  static POINT Centre(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  }

  // Clicks the middle of a control; the caller waits for what the click does.
  static void Click(const TControl &control) { ClickAt(Centre(WindowOf(control))); }

  static void Key(WORD key) {
    std::vector<INPUT> inputs(2);
    for (INPUT &input : inputs) {
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = key;
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    Send(inputs);
  }

  static void Type(const std::string &text) {
    std::vector<INPUT> inputs;
    for (char c : text)
      for (DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = static_cast<WORD>(static_cast<unsigned char>(c));
        input.ki.dwFlags = KEYEVENTF_UNICODE | up;
        inputs.push_back(input);
      }
    Send(inputs);
  }

  // Clicks into an edit box, selects what it holds and types text over it.
  static bool TypeInto(TEdit &edit, const std::string &text) {
    HWND window = WindowOf(edit);
    Click(edit);
    if (!PumpUntil([&] { return GetFocus() == window; })) return false;
    SendMessageA(window, EM_SETSEL, 0, -1);
    if (text.empty())
      Key(VK_BACK);
    else
      Type(text);
    return PumpUntil([&] { return edit.Text() == text; });
  }

  // Chooses a notebook page by clicking its tab.
  static bool ShowPage(int index) {
    HWND tabs = WindowOf(*Form1->TabbedNotebook1);
    RECT tab;
    if (!SendMessageA(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index),
                      reinterpret_cast<LPARAM>(&tab)))
      return false;
    POINT middle{(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2};
    MapWindowPoints(tabs, nullptr, &middle, 1);
    ClickAt(middle);
    return PumpUntil([&] { return Form1->TabbedNotebook1->PageIndex() == index; });
  }

  // Clicks a button that opens a message box, which the watchdog answers; the box it saw.
  static std::optional<SeenBox> ClickForBox(const TControl &button) {
    Click(button);
    std::vector<SeenBox> boxes;
    PumpUntil([&] {
      for (SeenBox &box : watchdog_->Take())
        boxes.push_back(box);
      return !boxes.empty();
    });
    if (boxes.size() != 1) return std::nullopt;
    return boxes[0];
  }

  static HICON SystemIcon(LPCSTR name) { return LoadIconA(nullptr, name); }

  // The lines the list box's window shows.
  static std::vector<String> WindowLines(const TListBox &list) {
    HWND window = WindowOf(list);
    std::vector<String> lines;
    int count = static_cast<int>(SendMessageA(window, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      std::vector<char> line(
          static_cast<std::size_t>(SendMessageA(window, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0)) +
          1);
      SendMessageA(window, LB_GETTEXT, static_cast<WPARAM>(i),
                   reinterpret_cast<LPARAM>(line.data()));
      lines.push_back(line.data());
    }
    return lines;
  }

  static std::vector<String> Lines(const TListBox &list) {
    return {list.Items->begin(), list.Items->end()};
  }

  // The form's window as the screen shows it, frame and caption included, as a BMP file.
  static void Screenshot(const std::string &name) {
    HWND form = WindowOf(*Form1);
    RedrawWindow(form, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    PumpFor(300ms);
    RECT rect;
    GetWindowRect(form, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
              reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
    const char *dir = std::getenv("EXERCISER_SCREENSHOT_DIR");
    std::ofstream out(std::string(dir && *dir ? dir : SCREENSHOT_DIR) + "/" + name + ".bmp",
                      std::ios::binary);
    out.write(reinterpret_cast<const char *>(&file), sizeof file);
    out.write(reinterpret_cast<const char *>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    EXPECT_TRUE(out.good()) << name;
  }

  static std::string pipe_;
  static testsupport::ChildProcess *icqsim_;
  static BoxWatchdog *watchdog_;
};

std::string Win32GuiTest::pipe_;
testsupport::ChildProcess *Win32GuiTest::icqsim_ = nullptr;
BoxWatchdog *Win32GuiTest::watchdog_ = nullptr;

// The system's class of each kind of control's window.
struct KindRow {
  const char *Kind;
  const char *WindowClass;
};

const KindRow KindTable[] = {
    {"TLabel", "Static"},           {"TEdit", "Edit"},       {"TButton", "Button"},
    {"TGroupBox", "Button"},        {"TListBox", "ListBox"}, {"TTabbedNotebook", WC_TABCONTROLA},
    {"TTabPage", "TalvaneTabPage"},
};

LOGFONTA FontOf(HWND window) {
  LOGFONTA font{};
  auto handle = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
  GetObjectA(handle, sizeof font, &font);
  return font;
}

// A window's place in the form's client coordinates.
TBox BoxInForm(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  MapWindowPoints(nullptr, WindowOf(*Form1), reinterpret_cast<POINT *>(&rect), 2);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// The size of text in the font that window draws with; with a wrap width, broken into lines
// at it as a word-wrapped static control breaks them.
SIZE TextExtent(HWND window, const std::string &text, int wrapWidth = 0) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(window, WM_GETFONT, 0, 0)));
  SIZE size{};
  if (wrapWidth > 0) {
    RECT area{0, 0, wrapWidth, 0};
    DrawTextA(dc, text.c_str(), -1, &area, DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS);
    size = {area.right - area.left, area.bottom - area.top};
  } else {
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  }
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size;
}

// Every caption of the form where its window draws it. A button draws its text centred inside
// its raised edge and the focus rectangle a pixel inside that; a group box, over the top of its
// frame, 7 pixels in from each side; a tab, centred inside its edge.
std::vector<TCaptionLayout> CaptionLayouts() {
  const int edgeX = GetSystemMetrics(SM_CXEDGE), edgeY = GetSystemMetrics(SM_CYEDGE);
  auto boxOf = [](const TControl &control) { return BoxInForm(WindowOf(control)); };
  std::vector<TCaptionLayout> captions;
  for (int i = 0; i < Form1->ComponentCount(); ++i) {
    auto *control = dynamic_cast<TControl *>(Form1->Components(i));
    if (!control) continue;
    HWND window = WindowOf(*control);
    TCaptionLayout caption;
    caption.Control = control->Name;
    caption.Text = TextOf(window);
    const TBox box = BoxInForm(window);
    if (auto *label = dynamic_cast<TLabel *>(control)) {
      caption.Room = box;
      SIZE size = TextExtent(window, caption.Text, label->WordWrap() ? box.Width : 0);
      caption.Drawn = AtTopLeft(caption.Room, size.cx, size.cy);
      caption.SizedToText = label->AutoSize();
    } else if (dynamic_cast<TButton *>(control)) {
      caption.Room = Inset(box, edgeX + 1, edgeY + 1);
      SIZE size = TextExtent(window, caption.Text);
      caption.Drawn = Centred(caption.Room, size.cx, size.cy);
    } else if (dynamic_cast<TGroupBox *>(control)) {
      caption.Room = {box.Left + 7, box.Top, box.Width - 14, box.Height};
      SIZE size = TextExtent(window, caption.Text);
      caption.Drawn = AtTopLeft(caption.Room, size.cx, size.cy);
    } else {
      continue;
    }
    caption.Neighbours = NeighboursOf(*Form1, *control, boxOf);
    captions.push_back(caption);
  }

  HWND tabs = WindowOf(*Form1->TabbedNotebook1);
  RECT client;
  GetClientRect(tabs, &client);
  MapWindowPoints(tabs, WindowOf(*Form1), reinterpret_cast<POINT *>(&client), 2);
  const TBox tabsArea{client.left, client.top, client.right - client.left,
                      client.bottom - client.top};
  for (int i = 0; i < Form1->TabbedNotebook1->PageCount(); ++i) {
    RECT tab{};
    SendMessageA(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
    MapWindowPoints(tabs, WindowOf(*Form1), reinterpret_cast<POINT *>(&tab), 2);
    TCaptionLayout caption;
    caption.Control = "TabbedNotebook1 tab " + std::to_string(i);
    caption.Text = Form1->TabbedNotebook1->Page(i)->Caption();
    const TBox box{tab.left, tab.top, tab.right - tab.left, tab.bottom - tab.top};
    caption.Room = Intersection(Inset(box, edgeX, edgeY), tabsArea);
    SIZE size = TextExtent(tabs, caption.Text);
    caption.Drawn = Centred(caption.Room, size.cx, size.cy);
    captions.push_back(caption);
  }
  return captions;
}

// The tests run in this order in one process, on one window, as a person would use it.

TEST_F(Win32GuiTest, OpensCentredWithTheDesignedLayout) {
  HWND form = WindowOf(*Form1);
  EXPECT_EQ(TextOf(form), "TTalvane TEST");
  RECT outer, client;
  GetWindowRect(form, &outer);
  GetClientRect(form, &client);
  EXPECT_EQ(outer.left, (1024 - 499) / 2);
  EXPECT_EQ(outer.top, (768 - 579) / 2);
  EXPECT_EQ(client.right, 491);
  EXPECT_EQ(client.bottom, 552);

  // Every control is a child window of the form, where the form was designed to have it.
  std::vector<TControl *> controls;
  for (int i = 0; i < Form1->ComponentCount(); ++i)
    if (auto *control = dynamic_cast<TControl *>(Form1->Components(i))) controls.push_back(control);
  for (int i = 0; i < Form1->TabbedNotebook1->PageCount(); ++i)
    controls.push_back(Form1->TabbedNotebook1->Page(i));
  ASSERT_GT(controls.size(), 50u);
  for (const TControl *control : controls) {
    SCOPED_TRACE(control->Name.empty() ? String(control->ClassName()) : control->Name);
    HWND window = WindowOf(*control);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsChild(form, window));
    for (const KindRow &row : KindTable) {
      if (String(control->ClassName()) == row.Kind) {
        EXPECT_EQ(_stricmp(ClassOf(window).c_str(), row.WindowClass), 0) << ClassOf(window);
      }
    }
    RECT rect;
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT *>(&rect), 2);
    EXPECT_EQ(rect.left, control->FormLeft());
    EXPECT_EQ(rect.top, control->FormTop());
    EXPECT_EQ(rect.right - rect.left, control->Width());
    EXPECT_EQ(rect.bottom - rect.top, control->Height());
    if (dynamic_cast<const TTabPage *>(control)) continue; // a page shows no text
    LOGFONTA font = FontOf(window);
    EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(font.lfHeight, -11);
  }
  EXPECT_EQ(TextOf(WindowOf(*Form1->btnRegisterNotify)), "RegisterNotify");
  EXPECT_EQ(TextOf(WindowOf(*Form1->Label6)), "ICQ#");
  EXPECT_EQ(TextOf(WindowOf(*Form1->edtURL)), "http://www.example.com/");
  EXPECT_EQ(GetWindowLongA(WindowOf(*Form1->GroupBox2), GWL_STYLE) & BS_TYPEMASK, BS_GROUPBOX);
  EXPECT_EQ(GetWindowLongA(WindowOf(*Form1->btnRegisterNotify), GWL_STYLE) & BS_TYPEMASK,
            BS_PUSHBUTTON);

  // Three tabs, the first chosen, only its page shown.
  HWND tabs = WindowOf(*Form1->TabbedNotebook1);
  ASSERT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
  const char *const captions[] = {"Getting User Info", "Sending stuff", "Misc"};
  for (int i = 0; i < 3; ++i) {
    char text[64] = "";
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(text, captions[i]);
    EXPECT_EQ(IsWindowVisible(WindowOf(*Form1->TabbedNotebook1->Page(i))) != FALSE, i == 0);
  }
  EXPECT_EQ(SendMessageA(tabs, TCM_GETCURSEL, 0, 0), 0);
}

// Each label, button, group box and tab shows all of its caption, measured in the font its
// window draws with, and no label runs into the control beside it.
TEST_F(Win32GuiTest, EveryCaptionFitsItsControl) {
  std::vector<TCaptionLayout> captions = CaptionLayouts();
  EXPECT_EQ(captions.size(), 18u + 12u + 1u + 3u); // labels, buttons, the group box, tabs
  ExpectCaptionsFit(captions);
}

// A label on a page is drawn on the page's colour, not on a box of its own.
TEST_F(Win32GuiTest, LabelsTakeTheColourOfWhatTheyStandOn) {
  for (const TLabel *label : {Form1->Label6, Form1->lblEvents}) {
    HWND window = WindowOf(*label);
    HDC dc = GetDC(window);
    auto brush = reinterpret_cast<HBRUSH>(SendMessageA(GetParent(window), WM_CTLCOLORSTATIC,
                                                       reinterpret_cast<WPARAM>(dc),
                                                       reinterpret_cast<LPARAM>(window)));
    COLORREF background = GetBkColor(dc);
    ReleaseDC(window, dc);
    EXPECT_EQ(brush, GetSysColorBrush(COLOR_BTNFACE)) << label->Name;
    EXPECT_EQ(background, GetSysColor(COLOR_BTNFACE)) << label->Name;
  }
}

TEST_F(Win32GuiTest, RegisterNotifyThenTheEightNotificationsFillTheLog) {
  Click(*Form1->btnRegisterNotify);
  ASSERT_TRUE(WaitForOutput("notifications on: "));

  std::vector<String> expected;
  for (const NotificationPush &push : kNotificationPushes) {
    icqsim_->Send(push.command);
    expected.push_back(push.line);
    ASSERT_TRUE(PumpUntil([&] { return Lines(*Form1->lstLog).size() == expected.size(); }))
        << push.command;
  }
  EXPECT_EQ(Lines(*Form1->lstLog), expected);
  EXPECT_EQ(WindowLines(*Form1->lstLog), expected);
}

TEST_F(Win32GuiTest, UserInfoPage) {
  ASSERT_TRUE(TypeInto(*Form1->edtUIN, "1234"));
  Click(*Form1->btnGetFullUserData);
  ASSERT_TRUE(PumpUntil([] { return Form1->edtCity->Text() == "Paris"; }));
  EXPECT_EQ(TextOf(WindowOf(*Form1->edtCity)), "Paris");
  EXPECT_FALSE(Form1->edtFirstname->Text().empty());

  Click(*Form1->btnGetFullOwnerData);
  ASSERT_TRUE(PumpUntil([] { return Form1->edtUIN->Text() == "100000"; }));
  EXPECT_EQ(TextOf(WindowOf(*Form1->edtUIN)), "100000");
  EXPECT_EQ(Form1->edtCity->Text(), "Rome");
  Screenshot("win32-page1-getting-user-info");

  ASSERT_TRUE(TypeInto(*Form1->edtUIN, "abc"));
  std::optional<SeenBox> box = ClickForBox(*Form1->btnGetFullUserData);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Title, ProgramTitle);
  EXPECT_EQ(box->Text, "Enter the user's ICQ#");
  EXPECT_EQ(box->Buttons, std::vector<int>{IDOK});
  EXPECT_EQ(box->Icon, nullptr);
  EXPECT_EQ(Form1->edtUIN->Text(), "abc");
}

TEST_F(Win32GuiTest, SendingPage) {
  ASSERT_TRUE(ShowPage(1));
  EXPECT_FALSE(IsWindowVisible(WindowOf(*Form1->TabbedNotebook1->Page(0))));
  EXPECT_TRUE(IsWindowVisible(WindowOf(*Form1->btnSendMessage)));
  Screenshot("win32-page2-sending-stuff");
  ASSERT_TRUE(TypeInto(*Form1->edtUserID, "1234"));
  Click(*Form1->btnSendMessage);
  EXPECT_TRUE(WaitForOutput("message to 1234: \"This is my message ...\""));
  Click(*Form1->Button2);
  EXPECT_TRUE(WaitForOutput("message to 1234: \"http://www.example.com/\""));
  Click(*Form1->btnSendExternal);
  Click(*Form1->btnSendFile);
  // SendExternal sent nothing: the next thing icqsim did is the file.
  std::optional<std::string> line;
  ASSERT_TRUE(PumpUntil([&] { return (line = icqsim_->ReadLine(20ms)).has_value(); }));
  EXPECT_EQ(line->rfind("file to 1234: ", 0), 0u) << *line;
}

TEST_F(Win32GuiTest, MiscPage) {
  ASSERT_TRUE(ShowPage(2));
  Click(*Form1->btnGetOnlineListDetails);
  ASSERT_TRUE(PumpUntil([] { return WindowLines(*Form1->lstOnlineUsers).size() == 5; }));
  EXPECT_EQ(WindowLines(*Form1->lstOnlineUsers).back(), "number of online users: 4");
  Screenshot("win32-page3-misc");

  Click(*Form1->btnGetGroupOnlineListDetails);
  ASSERT_TRUE(PumpUntil([] { return WindowLines(*Form1->lstOnlineUsers).size() == 3; }));
  EXPECT_EQ(WindowLines(*Form1->lstOnlineUsers),
            (std::vector<String>{"Friends", "Work", "number of online groups: 2"}));

  struct BoxCase {
    TButton *TForm1::*Button;
    const char *Title;
    const char *Text;
    LPCSTR Icon; // null: none
  };
  const BoxCase boxes[] = {
      {&TForm1::btnGetDockingState, ProgramTitle, "Docking state: docked left", nullptr},
      {&TForm1::btnGetOnlineListPlacement, "Information", "Online tab is above the contact list.",
       IDI_INFORMATION},
      {&TForm1::btnGetOnlineListType, "Information",
       "List shown in the ICQ Client main window: regular mode", IDI_INFORMATION},
  };
  for (const BoxCase &row : boxes) {
    SCOPED_TRACE(row.Text);
    std::optional<SeenBox> box = ClickForBox(*(Form1->*row.Button));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->Title, row.Title);
    EXPECT_EQ(box->Text, row.Text);
    EXPECT_EQ(box->Buttons, std::vector<int>{IDOK});
    if (row.Icon) {
      EXPECT_NE(box->Icon, nullptr);
      EXPECT_EQ(box->Icon, SystemIcon(row.Icon));
    } else {
      EXPECT_EQ(box->Icon, nullptr);
    }
  }
  // The log kept every line through all of it.
  EXPECT_EQ(WindowLines(*Form1->lstLog).size(), 8u);
}

// Tab goes through the page's controls in their tab order, then on to the form's, and round.
TEST_F(Win32GuiTest, TabMovesThroughTheTabOrder) {
  ASSERT_EQ(Form1->TabbedNotebook1->PageIndex(), 2);
  const TWinControl *order[] = {
      Form1->btnGetOnlineListPlacement, Form1->btnGetOnlineListDetails,
      Form1->btnGetOnlineListType,      Form1->lstOnlineUsers,
      Form1->btnGetDockingState,        Form1->btnGetGroupOnlineListDetails,
      Form1->btnRegisterNotify,         Form1->lstLog,
      Form1->btnGetOnlineListPlacement,
  };
  SetFocus(WindowOf(*order[0]));
  for (std::size_t i = 1; i < std::size(order); ++i) {
    Key(VK_TAB);
    HWND expected = WindowOf(*order[i]);
    EXPECT_TRUE(PumpUntil([&] { return GetFocus() == expected; }, 5s))
        << "after " << order[i - 1]->Name << " Tab should reach " << order[i]->Name;
  }
}

TEST_F(Win32GuiTest, EscapeLeavesTheFormOpen) {
  SetFocus(WindowOf(*Form1->lstOnlineUsers));
  Key(VK_ESCAPE);
  // Choosing a page after the Escape shows that the form has handled it, and is still there.
  EXPECT_TRUE(ShowPage(0));
  EXPECT_TRUE(Form1->Showing());
  EXPECT_TRUE(IsWindowVisible(WindowOf(*Form1)));
}

TEST_F(Win32GuiTest, TheLogFollowsItsNewestLine) {
  HWND log = WindowOf(*Form1->lstLog);
  const std::size_t before = WindowLines(*Form1->lstLog).size();
  // More lines than the log shows at once.
  const std::size_t more = 20;
  for (std::size_t i = 0; i < more; ++i)
    icqsim_->Send("dock " + std::to_string(i % 5));
  ASSERT_TRUE(PumpUntil([&] { return WindowLines(*Form1->lstLog).size() == before + more; }));
  EXPECT_EQ(WindowLines(*Form1->lstLog).back(), "OnAppBarStateChange, DockingState = 4");
  const int last = static_cast<int>(before + more) - 1;
  RECT client, item;
  GetClientRect(log, &client);
  SendMessageA(log, LB_GETITEMRECT, static_cast<WPARAM>(last), reinterpret_cast<LPARAM>(&item));
  EXPECT_GT(SendMessageA(log, LB_GETTOPINDEX, 0, 0), 0) << "nothing scrolled";
  EXPECT_GE(item.top, client.top);
  EXPECT_LE(item.bottom, client.bottom) << "the newest line is below the bottom";
}

// Lines added from another thread queue up while the GUI thread is busy elsewhere, without the
// adding thread waiting for it, and then appear in order.
TEST_F(Win32GuiTest, ChangesFromAnotherThreadNeverWaitForTheGuiThread) {
  Form1->lstOnlineUsers->Items->Clear();
  constexpr int Count = 3000;
  std::atomic<bool> done{false};
  std::thread client([&] {
    for (int i = 0; i < Count; ++i)
      Form1->lstOnlineUsers->Items->Add("line " + std::to_string(i));
    done = true;
  });
  // The GUI thread handles no messages here.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(done) << "the other thread waited for the GUI thread";
  client.join();
  EXPECT_EQ(WindowLines(*Form1->lstOnlineUsers).size(), 0u);

  ASSERT_TRUE(PumpUntil([] { return WindowLines(*Form1->lstOnlineUsers).size() == Count; }));
  std::vector<String> lines = WindowLines(*Form1->lstOnlineUsers);
  for (int i = 0; i < Count; ++i)
    ASSERT_EQ(lines[static_cast<std::size_t>(i)], "line " + std::to_string(i));
}

TEST_F(Win32GuiTest, TheCloseBoxHidesTheFormAndDeletingItEndsTheSubscription) {
  HWND form = WindowOf(*Form1);
  SendMessageA(form, WM_CLOSE, 0, 0);
  EXPECT_FALSE(Form1->Showing());
  EXPECT_FALSE(IsWindowVisible(form));
  delete Form1;
  Form1 = nullptr;
  EXPECT_FALSE(IsWindow(form));
  EXPECT_TRUE(WaitForOutput("notifications off"));
}

} // namespace
