#include "Widget.h"

namespace headless {
namespace {

class ListBoxWidget : public Widget<ListBoxDriver, TListBox> {
public:
  using Widget::Widget;
  void ItemAdded(int index) override { state.items.push_back(control_.Items->Strings(index)); }
  void ScrollToItem(int index) override { state.shownItem = index; }
  void ItemsCleared() override {
    state.items.clear();
    state.shownItem = -1;
  }
  void ItemHeightChanged() override { state.itemHeight = control_.ItemHeight(); }
};

} // namespace

std::unique_ptr<ListBoxDriver> MakeDriver(TListBox &control) {
  auto driver = std::make_unique<ListBoxWidget>(control);
  driver->ItemHeightChanged();
  return driver;
}

} // namespace headless
