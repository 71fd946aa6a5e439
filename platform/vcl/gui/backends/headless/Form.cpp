/*
 * Builds the headless driver of a form, which copies caption and tab list from the control; Show
 * and Hide set a flag that Showing reads back, with no window behind it.
 */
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
};

} // namespace

std::unique_ptr<TFormDriver> MakeDriver(TForm &control) {
  return std::make_unique<TFormWidget>(control);
}

} // namespace headless
