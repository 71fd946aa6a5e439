#include "Widget.h"

namespace fltk_backend {
namespace {

class GroupBoxWidget : public ControlWidget<GroupBoxDriver, TGroupBox, Fl_Group> {
public:
  explicit GroupBoxWidget(TGroupBox &control) : ControlWidget(control, NewWidget<Fl_Group>()) {
    widget_->box(FL_ENGRAVED_FRAME);
    widget_->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
  }

  void CaptionChanged() override { widget_->copy_label(control_.Caption().c_str()); }
  void TabOrderChanged() override { ApplyTabOrder(); }
  Fl_Group *Group() const override { return widget_; }
};

} // namespace

std::unique_ptr<GroupBoxDriver> MakeDriver(TGroupBox &control) {
  return std::make_unique<GroupBoxWidget>(control);
}

} // namespace fltk_backend
