#include "Widget.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

namespace fltk_backend {
namespace {

class FormWidget : public ControlWidget<FormDriver, TForm, Fl_Double_Window> {
public:
  explicit FormWidget(TForm &control) : ControlWidget(control, NewWidget<Fl_Double_Window>()) {
    // FLTK closes a window on Escape as well as from its close box; a form closes only from
    // its close box, as a Windows window does, so that a stray Escape ends nobody's session.
    widget_->callback(
        [](Fl_Widget *, void *form) {
          if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
          static_cast<TForm *>(form)->Close();
        },
        &control);
  }

  // The window is the form's client area; the window manager adds its own frame round it.
  void BoundsChanged() override {
    widget_->resize(control_.Left() + DesignedFrame.left, control_.Top() + DesignedFrame.top,
                    control_.ClientWidth(), control_.ClientHeight());
  }
  void VisibleChanged() override {}
  void CaptionChanged() override { widget_->copy_label(control_.Caption().c_str()); }
  void TabOrderChanged() override { ApplyTabOrder(); }
  void Show() override { widget_->show(); }
  void Hide() override { widget_->hide(); }
  bool Showing() const override { return widget_->shown() && widget_->visible(); }
  Fl_Group *Group() const override { return widget_; }
};

} // namespace

std::unique_ptr<FormDriver> MakeDriver(TForm &control) {
  return std::make_unique<FormWidget>(control);
}

} // namespace fltk_backend
