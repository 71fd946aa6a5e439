#include "Widget.h"

#include <FL/Fl_Box.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

namespace fltk_backend {
namespace {

// Fl_Box insets a left-aligned label by 3 pixels on each side; a label control's text starts
// at its own left edge and may use its whole width.
class LabelBox : public Fl_Box {
public:
  using Fl_Box::Fl_Box;
  void draw() override { draw_label(x(), y(), w(), h(), align()); }
};

class LabelWidget : public ControlWidget<LabelDriver, TLabel, LabelBox> {
public:
  explicit LabelWidget(TLabel &control) : ControlWidget(control, NewWidget<LabelBox>()) {
    widget_->box(FL_NO_BOX);
  }

  void CaptionChanged() override {
    widget_->copy_label(control_.Caption().c_str());
    // A wrapped text stays inside the label; a single line may run past a fixed width, as
    // the system's labels do.
    Fl_Align align = FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE;
    if (control_.WordWrap()) align |= FL_ALIGN_WRAP | FL_ALIGN_CLIP;
    widget_->align(align);
    widget_->redraw();
  }

  TSize MeasureCaption() const override {
    fl_open_display();
    fl_font(MapFont(control_.Font.Name()), MapFontSize(control_.Font));
    int width = 0, height = 0;
    fl_measure(control_.Caption().c_str(), width, height, 0);
    return {width, height};
  }
};

} // namespace

std::unique_ptr<LabelDriver> MakeDriver(TLabel &control) {
  return std::make_unique<LabelWidget>(control);
}

} // namespace fltk_backend
