#include "Widget.h"

namespace headless {
namespace {

class TFormWidget : public TWidget<TFormDriver, TForm> {
public:
  using TWidget::TWidget;
  void CaptionChanged() override { State.Caption = control_.Caption(); }
  void TabOrderChanged() override { ReadTabList(); }
  void Show() override { State.Showing = true; }
  void Hide() override { State.Showing = false; }
  bool Showing() const override { return State.Showing; }
  // The frame of the window the form was designed in: 4-pixel borders and a 19-pixel caption.
  TFrameExtents Frame() const override { return {4, 23, 4, 4}; }
};

} // namespace

std::unique_ptr<TFormDriver> MakeDriver(TForm &control) {
  return std::make_unique<TFormWidget>(control);
}

} // namespace headless
