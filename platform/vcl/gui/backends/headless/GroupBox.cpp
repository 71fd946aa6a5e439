#include "Widget.h"

namespace headless {
namespace {

class GroupBoxWidget : public Widget<GroupBoxDriver, TGroupBox> {
public:
  using Widget::Widget;
  void CaptionChanged() override { state.caption = control_.Caption(); }
  void TabOrderChanged() override { ReadTabList(); }
};

} // namespace

std::unique_ptr<GroupBoxDriver> MakeDriver(TGroupBox &control) {
  return std::make_unique<GroupBoxWidget>(control);
}

} // namespace headless
