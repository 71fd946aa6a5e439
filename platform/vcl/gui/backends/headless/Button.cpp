#include "Widget.h"

namespace headless {
namespace {

class ButtonWidget : public Widget<ButtonDriver, TButton> {
public:
  using Widget::Widget;
  void CaptionChanged() override { state.caption = control_.Caption(); }
};

} // namespace

std::unique_ptr<ButtonDriver> MakeDriver(TButton &control) {
  return std::make_unique<ButtonWidget>(control);
}

} // namespace headless
