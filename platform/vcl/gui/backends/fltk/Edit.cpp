/*
 * Keeps an edit control and an Fl_Input in step: typing passes the input's whole text to
 * TextEdited, and TextChanged writes the control's text back.
 */
#include "Widget.h"

#include <FL/Fl_Input.H>

namespace fltk_backend {
namespace {

class TEditWidget : public TWidget<TEditDriver, TEdit, Fl_Input> {
public:
  explicit TEditWidget(TEdit &control) : TWidget(control, NewWidget<Fl_Input>()) {
    widget_->when(FL_WHEN_CHANGED);
    widget_->callback(
        [](Fl_Widget *input, void *edit) {
          static_cast<TEdit *>(edit)->TextEdited(static_cast<Fl_Input *>(input)->value());
        },
        &control);
  }

  // Setting the value from code does not run the widget's callback, so TextEdited is not called
  // for it.
  void TextChanged() override { widget_->value(control_.Text().c_str()); }

  void FontChanged() override {
    TWidget::FontChanged();
    SetTextFont(*widget_, control_.Font);
  }
};

} // namespace

std::unique_ptr<TEditDriver> MakeDriver(TEdit &control) {
  return std::make_unique<TEditWidget>(control);
}

} // namespace fltk_backend
