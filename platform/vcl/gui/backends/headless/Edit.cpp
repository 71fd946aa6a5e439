/*
 * Builds the headless driver of an edit box, whose state takes the control's text at each
 * TextChanged.
 */
#include "Widget.h"

namespace headless {
namespace {

class TEditWidget : public TWidget<TEditDriver, TEdit> {
public:
  using TWidget::TWidget;
  void TextChanged() override { State.Text = control_.Text(); }
};

} // namespace

std::unique_ptr<TEditDriver> MakeDriver(TEdit &control) {
  return std::make_unique<TEditWidget>(control);
}

} // namespace headless
