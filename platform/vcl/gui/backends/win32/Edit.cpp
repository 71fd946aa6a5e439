#include "Widget.h"

#include <vector>

namespace win32_backend {
namespace {

class EditWindow : public Window<EditDriver, TEdit> {
public:
  explicit EditWindow(TEdit &control)
      : Window(control,
               {"EDIT", WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE}) {}

  void TextChanged() override {
    // SetWindowTextA sends EN_CHANGE before it returns; the flag keeps Command from reporting it
    // as typing.
    setting_ = true;
    SetWindowTextA(handle_, control_.Text().c_str());
    setting_ = false;
  }

  // What the user typed; the program's own changes are in Text already.
  void Command(int code) override {
    if (code != EN_CHANGE || setting_) return;
    // One more for the closing null, so an empty box still has a buffer.
    std::vector<char> text(static_cast<std::size_t>(GetWindowTextLengthA(handle_)) + 1);
    GetWindowTextA(handle_, text.data(), static_cast<int>(text.size()));
    control_.TextEdited(text.data());
  }

private:
  bool setting_ = false;
};

} // namespace

std::unique_ptr<EditDriver> MakeDriver(TEdit &control) {
  return std::make_unique<EditWindow>(control);
}

} // namespace win32_backend
