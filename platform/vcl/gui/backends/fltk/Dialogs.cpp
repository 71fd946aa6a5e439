#include "Widget.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <vector>

namespace fltk_backend {
namespace {

struct ButtonRow {
  TMsgDlgBtn button;
  const char *caption;
  TModalResult result;
};

// The OK row is also the fallback for a button kind not listed here, and ShowMessageBox finds it
// by index, so it must stay third.
const ButtonRow ButtonTable[] = {
    {mbYes, "Yes", mrYes},
    {mbNo, "No", mrNo},
    {mbOK, "OK", mrOk},
    {mbCancel, "Cancel", mrCancel},
};

struct IconRow {
  TMsgDlgIcon icon;
  const char *symbol;
  Fl_Color color;
};

const IconRow IconTable[] = {
    {miWarning, "!", FL_YELLOW},
    {miError, "X", FL_RED},
    {miInformation, "i", FL_BLUE},
    {miQuestion, "?", FL_BLUE},
};

constexpr int Margin = 12;
constexpr int IconSize = 32;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 23;
constexpr int MaxTextWidth = 400;
constexpr Fl_Fontsize TextSize = 11;

struct AnswerButton {
  Fl_Window *window;
  TModalResult *answer;
  TModalResult result;
};

// A modal window in the manner of the system's message box: the icon of the box's kind on
// the left (none for a plain box), the text, a row of buttons centred below.
class FltkDialogs : public DialogDriver {
public:
  TModalResult ShowMessageBox(const TMessageBox &box) override {
    fl_open_display();
    fl_font(FL_HELVETICA, TextSize);
    int textWidth = MaxTextWidth, textHeight = 0;
    fl_measure(box.Text.c_str(), textWidth, textHeight, 0);
    if (textWidth > MaxTextWidth) {
      textWidth = MaxTextWidth;
      fl_measure(box.Text.c_str(), textWidth, textHeight, 1);
    }

    const IconRow *icon = nullptr;
    for (const IconRow &row : IconTable)
      if (row.icon == box.Icon) icon = &row;

    const int textLeft = Margin + (icon ? IconSize + Margin : 0);
    const int bodyHeight = std::max(textHeight, icon ? IconSize : 0);
    const int buttonCount = static_cast<int>(box.Buttons.size());
    const int buttonsWidth = buttonCount * ButtonWidth + (buttonCount - 1) * 6;
    const int width = std::max(textLeft + textWidth + Margin, buttonsWidth + 2 * Margin);
    const int height = Margin + bodyHeight + Margin + ButtonHeight + Margin;

    TModalResult answer = mrCancel;
    Fl_Group::current(nullptr);
    auto *window = new Fl_Window(width, height);
    window->copy_label(box.Title.c_str());
    if (icon) {
      auto *symbol = new Fl_Box(Margin, Margin, IconSize, IconSize, icon->symbol);
      symbol->box(FL_OVAL_BOX);
      symbol->color(icon->color);
      symbol->labelcolor(icon->color == FL_YELLOW ? FL_BLACK : FL_WHITE);
      symbol->labelfont(FL_TIMES_BOLD);
      symbol->labelsize(22);
    }
    // Fl_Box keeps 3 pixels clear on each side of a left-aligned label.
    auto *text = new Fl_Box(textLeft - 3, Margin, textWidth + 6, bodyHeight);
    text->copy_label(box.Text.c_str());
    text->labelsize(TextSize);
    text->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);

    std::vector<AnswerButton> pressed;
    pressed.reserve(box.Buttons.size());
    int x = (width - buttonsWidth) / 2;
    for (std::size_t i = 0; i < box.Buttons.size(); ++i) {
      const ButtonRow *row = &ButtonTable[2];
      for (const ButtonRow &candidate : ButtonTable)
        if (candidate.button == box.Buttons[i]) row = &candidate;
      const int y = height - Margin - ButtonHeight;
      Fl_Button *button = i == 0 ? new Fl_Return_Button(x, y, ButtonWidth, ButtonHeight)
                                 : new Fl_Button(x, y, ButtonWidth, ButtonHeight);
      button->label(row->caption);
      button->labelsize(TextSize);
      pressed.push_back({window, &answer, row->result});
      button->callback(
          [](Fl_Widget *, void *data) {
            auto *press = static_cast<AnswerButton *>(data);
            *press->answer = press->result;
            press->window->hide();
          },
          &pressed.back());
      x += ButtonWidth + 6;
    }
    window->end();
    window->set_modal();
    window->position((Fl::w() - width) / 2, (Fl::h() - height) / 2);
    window->show();
    while (window->shown())
      Fl::wait();
    delete window;
    return answer;
  }
};

} // namespace

DialogDriver &Dialogs() {
  static FltkDialogs dialogs;
  return dialogs;
}

} // namespace fltk_backend
