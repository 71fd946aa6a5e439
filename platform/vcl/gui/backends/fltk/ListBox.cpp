#include "Widget.h"

#include <FL/Fl_Hold_Browser.H>

namespace fltk_backend {
namespace {

class ListBoxWidget : public ControlWidget<ListBoxDriver, TListBox, Fl_Hold_Browser> {
public:
  explicit ListBoxWidget(TListBox &control) : ControlWidget(control, NewWidget<Fl_Hold_Browser>()) {
    // Lines are shown as they are: no '@' formatting codes.
    widget_->format_char(0);
  }

  void ItemAdded(int index) override { widget_->add(control_.Items->Strings(index).c_str()); }
  // The browser counts its lines from 1.
  void ScrollToItem(int index) override { widget_->make_visible(index + 1); }
  void ItemsCleared() override { widget_->clear(); }
  // FLTK's browser spaces its lines by its text size.
  void ItemHeightChanged() override {}

  void FontChanged() override {
    ControlWidget::FontChanged();
    SetTextFont(*widget_, control_.Font);
  }
};

} // namespace

std::unique_ptr<ListBoxDriver> MakeDriver(TListBox &control) {
  return std::make_unique<ListBoxWidget>(control);
}

} // namespace fltk_backend
