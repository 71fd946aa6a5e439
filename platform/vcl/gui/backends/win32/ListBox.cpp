#include "Widget.h"

#include <algorithm>

namespace win32_backend {
namespace {

class ListBoxWindow : public Window<ListBoxDriver, TListBox> {
public:
  explicit ListBoxWindow(TListBox &control)
      : Window(control,
               {"LISTBOX", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                WS_EX_CLIENTEDGE}) {}

  void ItemAdded(int index) override {
    SendMessageA(handle_, LB_INSERTSTRING, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(control_.Items->Strings(index).c_str()));
  }

  // Scrolls only as far as it must: a line above the top comes to the top, a line below the
  // bottom to the bottom.
  void ScrollToItem(int index) override {
    RECT client;
    GetClientRect(handle_, &client);
    int itemHeight = std::max(1, static_cast<int>(SendMessageA(handle_, LB_GETITEMHEIGHT, 0, 0)));
    int shown = std::max(1, static_cast<int>(client.bottom - client.top) / itemHeight);
    int top = static_cast<int>(SendMessageA(handle_, LB_GETTOPINDEX, 0, 0));
    if (index < top)
      top = index;
    else if (index >= top + shown)
      top = index - shown + 1;
    else
      return;
    SendMessageA(handle_, LB_SETTOPINDEX, static_cast<WPARAM>(top), 0);
  }

  void ItemsCleared() override { SendMessageA(handle_, LB_RESETCONTENT, 0, 0); }

  // A new font brings the system's own line height: the control's comes back after it.
  void FontChanged() override {
    Window::FontChanged();
    ItemHeightChanged();
  }

  void ItemHeightChanged() override {
    SendMessageA(handle_, LB_SETITEMHEIGHT, 0, MAKELPARAM(control_.ItemHeight(), 0));
  }
};

} // namespace

std::unique_ptr<ListBoxDriver> MakeDriver(TListBox &control) {
  auto driver = std::make_unique<ListBoxWindow>(control);
  driver->ItemHeightChanged();
  return driver;
}

} // namespace win32_backend
