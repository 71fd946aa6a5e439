#include "Widget.h"

#include <FL/Fl_Input.H>

namespace fltk_backend {
namespace {

class EditWidget : public ControlWidget<EditDriver, TEdit, Fl_Input> {
public:
  explicit EditWidget(TEdit &control) : ControlWidget(control, NewWidget<Fl_Input>()) {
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
    ControlWidget::FontChanged();
    SetTextFont(*widget_, control_.Font);
  }
};

} // namespace

std::unique_ptr<EditDriver> MakeDriver(TEdit &control) {
  return std::make_unique<EditWidget>(control);
}

} // namespace fltk_backend
