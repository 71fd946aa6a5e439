// The Exerciser's form on the FLTK backend under a private Xvfb server, talking through the
// stand-in client library to a real icqsim: real mouse and keyboard input from xdotool, the
// client's notifications pushed from icqsim's console, and what icqsim printed.
#include "CaptionFit.h"
#include "NotificationPushes.h"
#include "main.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/TempFolder.h>

#include <vcl/Fltk.h>
#include <vcl/Forms.h>

#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Window.H>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr auto Patience = 20s;

const char *ProgramTitle = "exerciser_xvfb_test";

class XvfbGuiTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Xvfb picks a free display and writes its number once it accepts connections.
    xvfb_ = new testsupport::ChildProcess(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
        testsupport::ChildProcess::Stderr::Discarded);
    std::optional<std::string> display = xvfb_->ReadLine(Patience);
    ASSERT_TRUE(display) << "Xvfb did not start";
    setenv("DISPLAY", (":" + *display).c_str(), 1);

    socketDir_ = new testsupport::TempFolder("exerciser-gui");
    std::string socket = socketDir_->File("api.sock");
    icqsim_ = new testsupport::ChildProcess({ICQSIM_PATH, "--socket", socket},
                                            testsupport::ChildProcess::Stderr::Discarded);
    ASSERT_TRUE(WaitForOutput(*icqsim_, "icqsim: listening on " + socket));
    setenv("ICQMAPI_SOCKET", socket.c_str(), 1);

    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
    Fl::add_timeout(0.2, &CloseUnexpectedBoxes);
    ASSERT_TRUE(
        RunHelper({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^TTalvane TEST$"}));
  }

  static void TearDownTestSuite() {
    Fl::remove_timeout(&CloseUnexpectedBoxes);
    delete Form1;
    Form1 = nullptr;
    delete icqsim_;
    delete xvfb_;
    delete socketDir_;
  }

  // A message box that no test step waits for would block the test in its modal loop: close
  // it and make the running test fail with what it said.
  static void CloseUnexpectedBoxes(void *) {
    if (!expectingBox_)
      for (Fl_Window *window = Fl::first_window(); window; window = Fl::next_window(window))
        if (window->modal()) {
          unexpectedBoxes_.push_back(window->label() ? window->label() : "");
          window->hide();
          break;
        }
    Fl::repeat_timeout(0.2, &CloseUnexpectedBoxes);
  }

  void TearDown() override {
    EXPECT_TRUE(unexpectedBoxes_.empty()) << "a message box opened: " << unexpectedBoxes_[0];
    unexpectedBoxes_.clear();
  }

  // Handles the window's events until done() holds.
  static bool PumpUntil(const std::function<bool()> &done) {
    auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Fl::wait(0.05);
    }
    return true;
  }

  // Runs a helper such as xdotool to its end while the window keeps handling events.
  static bool RunHelper(const std::vector<std::string> &argv) {
    testsupport::ChildProcess helper(argv, testsupport::ChildProcess::Stderr::Discarded);
    return PumpUntil([&] { return helper.Exited(); }) && helper.ExitCode() == 0;
  }

  // Reads what the child prints, while the window handles events, until a line starts with
  // prefix.
  static bool WaitForOutput(testsupport::ChildProcess &child, const std::string &prefix) {
    auto deadline = std::chrono::steady_clock::now() + Patience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto line = child.ReadLine(20ms)) {
        if (line->rfind(prefix, 0) == 0) return true;
        continue;
      }
      if (Fl::first_window()) Fl::wait(0.0);
    }
    return false;
  }

  static Fl_Window *MainWindow() {
    Fl_Window *window = Fl::first_window();
    while (window && !(window->label() && std::string(window->label()) == "TTalvane TEST"))
      window = Fl::next_window(window);
    return window;
  }

  // The screen point at the centre of a control; without a window manager the window's
  // client area is exactly where FLTK placed it.
  static std::pair<int, int> Centre(const TControl &control) {
    Fl_Window *window = MainWindow();
    return {window->x() + control.FormLeft() + control.Width() / 2,
            window->y() + control.FormTop() + control.Height() / 2};
  }

  static bool ClickAt(int x, int y) {
    return RunHelper(
        {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  }

  static bool Click(const TControl &control) {
    auto [x, y] = Centre(control);
    return ClickAt(x, y);
  }

  // Clicks into an edit box, selects what it holds and types text over it.
  static bool TypeInto(TEdit &edit, const std::string &text) {
    return Click(edit) && RunHelper({"xdotool", "key", "ctrl+a", "BackSpace"}) &&
           (text.empty() || RunHelper({"xdotool", "type", "--delay", "20", text})) &&
           PumpUntil([&] { return edit.Text() == text; });
  }

  // Clicks a button that opens a message box, and closes the box with its OK button through
  // the keyboard. The box is found by its title, which the helper checks.
  static bool ClickAndAnswerBox(const TControl &button, const std::string &title) {
    testsupport::ChildProcess answer({"sh", "-c",
                                      "xdotool search --sync --onlyvisible --name '^" + title +
                                          "$' windowfocus --sync %1 && xdotool key Return"},
                                     testsupport::ChildProcess::Stderr::Discarded);
    expectingBox_ = true;
    bool clicked = Click(button);
    bool answered = PumpUntil([&] { return answer.Exited(); });
    expectingBox_ = false;
    return clicked && answered && answer.ExitCode() == 0;
  }

  // Chooses a notebook page by clicking its tab.
  static bool ShowPage(int index) {
    TTabbedNotebook &notebook = *Form1->TabbedNotebook1;
    Fl_Window *window = MainWindow();
    Fl_Tabs *tabs = nullptr;
    for (int i = 0; i < window->children(); ++i)
      if (auto *found = dynamic_cast<Fl_Tabs *>(window->child(i))) tabs = found;
    if (!tabs) return false;
    // Find the tab from its left edge, in window coordinates, then click a little inside it.
    int y = tabs->y() + 10;
    for (int x = tabs->x(); x < tabs->x() + tabs->w(); x += 2) {
      Fl_Widget *page = tabs->which(x, y);
      if (page && page == tabs->child(index))
        return ClickAt(window->x() + x + 8, window->y() + y) &&
               PumpUntil([&] { return notebook.PageIndex() == index; });
    }
    return false;
  }

  static std::vector<String> Lines(const TListBox &list) {
    return {list.Items->begin(), list.Items->end()};
  }

  // The FLTK browser that shows a list box, found by its place in the window.
  static Fl_Browser *BrowserOf(const TListBox &list) {
    std::function<Fl_Browser *(Fl_Group *)> search = [&](Fl_Group *group) -> Fl_Browser * {
      for (int i = 0; i < group->children(); ++i) {
        Fl_Widget *child = group->child(i);
        auto *browser = dynamic_cast<Fl_Browser *>(child);
        if (browser && browser->x() == list.FormLeft() && browser->y() == list.FormTop())
          return browser;
        if (auto *inner = child->as_group(); inner && !browser)
          if (Fl_Browser *found = search(inner)) return found;
      }
      return nullptr;
    };
    return search(MainWindow());
  }

  static void Screenshot(const std::string &name) {
    RunHelper({"import", "-window", "root", "-crop", "491x552+266+117",
               std::string(SCREENSHOT_DIR) + "/" + name + ".png"});
  }

  static testsupport::ChildProcess *xvfb_;
  static testsupport::ChildProcess *icqsim_;
  static testsupport::TempFolder *socketDir_;
  static bool expectingBox_;
  static std::vector<std::string> unexpectedBoxes_;
};

bool XvfbGuiTest::expectingBox_ = false;
std::vector<std::string> XvfbGuiTest::unexpectedBoxes_;

testsupport::ChildProcess *XvfbGuiTest::xvfb_ = nullptr;
testsupport::ChildProcess *XvfbGuiTest::icqsim_ = nullptr;
testsupport::TempFolder *XvfbGuiTest::socketDir_ = nullptr;

using fltk_backend::WidgetOf;

// A widget's place in its window, which is the form's client area.
TBox BoxOf(const Fl_Widget &widget) {
  return {widget.x(), widget.y(), widget.w(), widget.h()};
}

// The size of a widget's label, which FLTK measures (fl_measure) in the widget's label font;
// with a wrap width, broken into lines at it as a wrapping label breaks them.
std::pair<int, int> LabelExtent(const Fl_Widget &widget, int wrapWidth = 0) {
  int width = wrapWidth, height = 0;
  widget.measure_label(width, height);
  return {width, height};
}

// Every caption of the form where its widget draws it. A button draws its label centred
// inside its box's frame and the focus box a pixel inside that; a group box, at the top left
// inside its frame, 3 pixels in as FLTK puts a left-aligned label; a tab, centred inside its
// frame, within the notebook.
std::vector<TCaptionLayout> CaptionLayouts() {
  auto boxOf = [](const TControl &control) { return BoxOf(*WidgetOf(control)); };
  std::vector<TCaptionLayout> captions;
  for (int i = 0; i < Form1->ComponentCount(); ++i) {
    auto *control = dynamic_cast<TControl *>(Form1->Components(i));
    if (!control) continue;
    const Fl_Widget &widget = *WidgetOf(*control);
    const Fl_Boxtype frame = widget.box();
    TCaptionLayout caption;
    caption.Control = control->Name;
    caption.Text = widget.label() ? widget.label() : "";
    const TBox box = BoxOf(widget);
    if (auto *label = dynamic_cast<TLabel *>(control)) {
      caption.Room = box;
      auto [width, height] = LabelExtent(widget, label->WordWrap() ? box.Width : 0);
      caption.Drawn = AtTopLeft(caption.Room, width, height);
      caption.SizedToText = label->AutoSize();
    } else if (dynamic_cast<TButton *>(control)) {
      caption.Room = Inset(box, Fl::box_dx(frame) + 1, Fl::box_dy(frame) + 1);
      auto [width, height] = LabelExtent(widget);
      caption.Drawn = Centred(caption.Room, width, height);
    } else if (dynamic_cast<TGroupBox *>(control)) {
      caption.Room = Inset(box, Fl::box_dx(frame) + 3, Fl::box_dy(frame));
      auto [width, height] = LabelExtent(widget);
      caption.Drawn = AtTopLeft(caption.Room, width, height);
    } else {
      continue;
    }
    caption.Neighbours = NeighboursOf(*Form1, *control, boxOf);
    captions.push_back(caption);
  }

  // Fl_Tabs tells which tab is at a point; a tab's row ends where the pages start.
  auto *tabs = static_cast<Fl_Tabs *>(WidgetOf(*Form1->TabbedNotebook1));
  for (int i = 0; i < Form1->TabbedNotebook1->PageCount(); ++i) {
    const Fl_Widget &page = *WidgetOf(*Form1->TabbedNotebook1->Page(i));
    int left = INT_MAX, right = INT_MIN;
    for (int x = tabs->x(); x < tabs->x() + tabs->w() + 100; ++x)
      if (tabs->which(x, tabs->y()) == &page) {
        left = std::min(left, x);
        right = std::max(right, x + 1);
      }
    TCaptionLayout caption;
    caption.Control = "TabbedNotebook1 tab " + std::to_string(i);
    caption.Text = page.label() ? page.label() : "";
    const TBox tab{left, tabs->y(), right - left, page.y() - tabs->y()};
    const Fl_Boxtype frame = tabs->box();
    caption.Room = Intersection(Inset(tab, Fl::box_dx(frame), Fl::box_dy(frame)), BoxOf(*tabs));
    auto [width, height] = LabelExtent(page);
    caption.Drawn = Centred(caption.Room, width, height);
    captions.push_back(caption);
  }
  return captions;
}

// The tests run in this order in one process, on one window, as a person would use it.

TEST_F(XvfbGuiTest, OpensCentredOnTheFirstPage) {
  EXPECT_EQ(Form1->Left(), (1024 - 499) / 2);
  EXPECT_EQ(Form1->Top(), (768 - 579) / 2);
  Fl_Window *window = MainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->x(), Form1->Left() + 4);
  EXPECT_EQ(window->y(), Form1->Top() + 23);
  EXPECT_EQ(window->w(), 491);
  EXPECT_EQ(window->h(), 552);
  EXPECT_EQ(Form1->TabbedNotebook1->PageIndex(), 0);
  Screenshot("page1-getting-user-info");
}

// Each label, button, group box and tab shows all of its caption, measured in the font its
// widget draws with, and no label runs into the control beside it.
TEST_F(XvfbGuiTest, EveryCaptionFitsItsControl) {
  std::vector<TCaptionLayout> captions = CaptionLayouts();
  EXPECT_EQ(captions.size(), 18u + 12u + 1u + 3u); // labels, buttons, the group box, tabs
  ExpectCaptionsFit(captions);
}

TEST_F(XvfbGuiTest, RegisterNotifyThenNotificationsFillTheLog) {
  ASSERT_TRUE(Click(*Form1->btnRegisterNotify));
  ASSERT_TRUE(WaitForOutput(*icqsim_, "notifications on: "));

  std::vector<String> expected;
  for (const NotificationPush &push : kNotificationPushes) {
    icqsim_->Send(push.command);
    expected.push_back(push.line);
    ASSERT_TRUE(PumpUntil([&] { return Lines(*Form1->lstLog).size() == expected.size(); }))
        << push.command;
  }
  EXPECT_EQ(Lines(*Form1->lstLog), expected);
  Fl_Browser *browser = BrowserOf(*Form1->lstLog);
  ASSERT_NE(browser, nullptr);
  ASSERT_EQ(browser->size(), static_cast<int>(expected.size()));
  for (int i = 0; i < browser->size(); ++i)
    EXPECT_EQ(browser->text(i + 1), expected[static_cast<std::size_t>(i)]);
}

TEST_F(XvfbGuiTest, UserInfoPage) {
  ASSERT_TRUE(TypeInto(*Form1->edtUIN, "1234"));
  ASSERT_TRUE(Click(*Form1->btnGetFullUserData));
  ASSERT_TRUE(PumpUntil([] { return Form1->edtCity->Text() == "Paris"; }));
  EXPECT_EQ(Form1->edtUIN->Text(), "1234");
  EXPECT_FALSE(Form1->edtFirstname->Text().empty());

  ASSERT_TRUE(Click(*Form1->btnGetFullOwnerData));
  ASSERT_TRUE(PumpUntil([] { return Form1->edtUIN->Text() == "100000"; }));
  EXPECT_EQ(Form1->edtCity->Text(), "Rome");

  ASSERT_TRUE(TypeInto(*Form1->edtUIN, "abc"));
  EXPECT_TRUE(ClickAndAnswerBox(*Form1->btnGetFullUserData, ProgramTitle));
  EXPECT_EQ(Form1->edtUIN->Text(), "abc");
}

TEST_F(XvfbGuiTest, SendingPage) {
  ASSERT_TRUE(ShowPage(1));
  Screenshot("page2-sending-stuff");
  ASSERT_TRUE(TypeInto(*Form1->edtUserID, "1234"));
  ASSERT_TRUE(Click(*Form1->btnSendMessage));
  EXPECT_TRUE(WaitForOutput(*icqsim_, "message to 1234: \"This is my message ...\""));
  ASSERT_TRUE(Click(*Form1->Button2));
  EXPECT_TRUE(WaitForOutput(*icqsim_, "message to 1234: \"http://www.example.com/\""));
  ASSERT_TRUE(Click(*Form1->btnSendExternal));
  ASSERT_TRUE(Click(*Form1->btnSendFile));
  // SendExternal sent nothing: the next thing icqsim did is the file.
  std::optional<std::string> line = icqsim_->ReadLine(Patience);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("file to 1234: ", 0), 0u) << *line;
}

TEST_F(XvfbGuiTest, MiscPage) {
  ASSERT_TRUE(ShowPage(2));
  ASSERT_TRUE(Click(*Form1->btnGetOnlineListDetails));
  ASSERT_TRUE(PumpUntil([] { return !Lines(*Form1->lstOnlineUsers).empty(); }));
  std::vector<String> users = Lines(*Form1->lstOnlineUsers);
  EXPECT_EQ(users.back(), "number of online users: 4");
  EXPECT_EQ(users.size(), 5u);
  Screenshot("page3-misc");

  ASSERT_TRUE(Click(*Form1->btnGetGroupOnlineListDetails));
  ASSERT_TRUE(PumpUntil([] { return Lines(*Form1->lstOnlineUsers).size() == 3; }));
  EXPECT_EQ(Lines(*Form1->lstOnlineUsers),
            (std::vector<String>{"Friends", "Work", "number of online groups: 2"}));
  Fl_Browser *browser = BrowserOf(*Form1->lstOnlineUsers);
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->size(), 3);

  EXPECT_TRUE(ClickAndAnswerBox(*Form1->btnGetDockingState, ProgramTitle));
  EXPECT_TRUE(ClickAndAnswerBox(*Form1->btnGetOnlineListPlacement, "Information"));
  EXPECT_TRUE(ClickAndAnswerBox(*Form1->btnGetOnlineListType, "Information"));
  // The log kept every line through all of it.
  EXPECT_EQ(Lines(*Form1->lstLog).size(), 8u);
}

TEST_F(XvfbGuiTest, TheLogFollowsItsNewestLine) {
  Fl_Browser *browser = BrowserOf(*Form1->lstLog);
  ASSERT_NE(browser, nullptr);
  const std::size_t before = Lines(*Form1->lstLog).size();
  // More lines than the log shows at once.
  const std::size_t more = 20;
  for (std::size_t i = 0; i < more; ++i)
    icqsim_->Send("dock " + std::to_string(i % 5));
  ASSERT_TRUE(PumpUntil([&] { return Lines(*Form1->lstLog).size() == before + more; }));
  EXPECT_EQ(Lines(*Form1->lstLog).back(), "OnAppBarStateChange, DockingState = 4");
  // The browser works out which lines it shows when it draws.
  EXPECT_TRUE(PumpUntil([&] { return browser->displayed(browser->size()) != 0; }));
  EXPECT_FALSE(browser->displayed(1)) << "the first line is still in view: nothing scrolled";
}

TEST_F(XvfbGuiTest, EscapeLeavesTheFormOpen) {
  // Pressed over the window with an edit box focused, as a tester would.
  ASSERT_TRUE(Click(*Form1->lstOnlineUsers));
  ASSERT_TRUE(RunHelper({"xdotool", "key", "Escape"}));
  // Choosing a page after the Escape shows that the form has handled it, and is still there.
  EXPECT_TRUE(ShowPage(0));
  EXPECT_TRUE(Form1->Showing());
  EXPECT_NE(MainWindow(), nullptr);
}

TEST_F(XvfbGuiTest, ClosingTheFormEndsTheSubscription) {
  delete Form1;
  Form1 = nullptr;
  EXPECT_TRUE(WaitForOutput(*icqsim_, "notifications off"));
}

} // namespace
