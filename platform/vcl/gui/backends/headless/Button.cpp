/*
 * Builds the headless driver of a button, which copies the control's caption into its state when
 * told it changed.
 */
#include "Widget.h"

namespace headless {
namespace {

class TButtonWidget : public TWidget<TButtonDriver, TButton> {
public:
  using TWidget::TWidget;
  void CaptionChanged() override { State.Caption = control_.Caption(); }
};

} // namespace

std::unique_ptr<TButtonDriver> MakeDriver(TButton &control) {
  return std::make_unique<TButtonWidget>(control);
}

} // namespace headless
