/*
 * Builds the headless driver of a group box, which rereads the caption or the whole tab list when
 * told of a change.
 */
#include "Widget.h"

namespace headless {
namespace {

class TGroupBoxWidget : public TWidget<TGroupBoxDriver, TGroupBox> {
public:
  using TWidget::TWidget;
  void CaptionChanged() override { State.Caption = control_.Caption(); }
  void TabOrderChanged() override { ReadTabList(); }
};

} // namespace

std::unique_ptr<TGroupBoxDriver> MakeDriver(TGroupBox &control) {
  return std::make_unique<TGroupBoxWidget>(control);
}

} // namespace headless
