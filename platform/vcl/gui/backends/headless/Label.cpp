#include "Widget.h"

namespace headless {
namespace {

class LabelWidget : public Widget<LabelDriver, TLabel> {
public:
  using Widget::Widget;
  void CaptionChanged() override { state.caption = control_.Caption(); }
  // A fixed cell: 6 pixels a character, one line of 13.
  TSize MeasureCaption() const override {
    return {6 * static_cast<int>(control_.Caption().size()), 13};
  }
};

} // namespace

std::unique_ptr<LabelDriver> MakeDriver(TLabel &control) {
  return std::make_unique<LabelWidget>(control);
}

} // namespace headless
