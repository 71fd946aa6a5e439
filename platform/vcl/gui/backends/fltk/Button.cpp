#include "Widget.h"

#include <FL/Fl_Button.H>

namespace fltk_backend {
namespace {

class ButtonWidget : public ControlWidget<ButtonDriver, TButton, Fl_Button> {
public:
  explicit ButtonWidget(TButton &control) : ControlWidget(control, NewWidget<Fl_Button>()) {
    widget_->callback([](Fl_Widget *, void *button) { static_cast<TButton *>(button)->Click(); },
                      &control);
  }

  void CaptionChanged() override { widget_->copy_label(control_.Caption().c_str()); }
};

} // namespace

std::unique_ptr<ButtonDriver> MakeDriver(TButton &control) {
  return std::make_unique<ButtonWidget>(control);
}

} // namespace fltk_backend
