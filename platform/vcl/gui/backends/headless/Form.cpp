#include "Widget.h"

namespace headless {
namespace {

class FormWidget : public Widget<FormDriver, TForm> {
public:
  using Widget::Widget;
  void CaptionChanged() override { state.caption = control_.Caption(); }
  void TabOrderChanged() override { ReadTabList(); }
  void Show() override { state.showing = true; }
  void Hide() override { state.showing = false; }
  bool Showing() const override { return state.showing; }
};

} // namespace

std::unique_ptr<FormDriver> MakeDriver(TForm &control) {
  return std::make_unique<FormWidget>(control);
}

} // namespace headless
