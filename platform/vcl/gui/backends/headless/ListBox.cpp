/*
 * Builds the headless driver of a list box, which mirrors its lines, line height and last line
 * scrolled to.
 */
#include "Widget.h"

namespace headless {
namespace {

class TListBoxWidget : public TWidget<TListBoxDriver, TListBox> {
public:
  using TWidget::TWidget;
  void ItemAdded(int index) override { State.Items.push_back(control_.Items->Strings(index)); }
  void ScrollToItem(int index) override { State.ShownItem = index; }
  void ItemsCleared() override {
    State.Items.clear();
    State.ShownItem = -1;
  }
  void ItemHeightChanged() override { State.ItemHeight = control_.ItemHeight(); }
};

} // namespace

std::unique_ptr<TListBoxDriver> MakeDriver(TListBox &control) {
  auto driver = std::make_unique<TListBoxWidget>(control);
  // Read at once, so the state holds the control's line height, not 0, before any change.
  driver->ItemHeightChanged();
  return driver;
}

} // namespace headless
