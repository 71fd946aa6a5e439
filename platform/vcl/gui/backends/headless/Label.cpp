#include "Widget.h"

namespace headless {
namespace {

class TLabelWidget : public TWidget<TLabelDriver, TLabel> {
public:
  using TWidget::TWidget;
  void CaptionChanged() override { State.Caption = control_.Caption(); }
  // A fixed cell: 6 pixels a character, one line of 13.
  TSize MeasureCaption() const override {
    return {6 * static_cast<int>(control_.Caption().size()), 13};
  }
};

} // namespace

std::unique_ptr<TLabelDriver> MakeDriver(TLabel &control) {
  return std::make_unique<TLabelWidget>(control);
}

} // namespace headless
