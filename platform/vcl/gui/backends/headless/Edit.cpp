#include "Widget.h"

namespace headless {
namespace {

class EditWidget : public Widget<EditDriver, TEdit> {
public:
  using Widget::Widget;
  void TextChanged() override { state.text = control_.Text(); }
};

} // namespace

std::unique_ptr<EditDriver> MakeDriver(TEdit &control) {
  return std::make_unique<EditWidget>(control);
}

} // namespace headless
