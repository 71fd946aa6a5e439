#include "Widget.h"

namespace win32_backend {
namespace {

class ButtonWindow : public Window<ButtonDriver, TButton> {
public:
  explicit ButtonWindow(TButton &control)
      : Window(control, {"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON}) {}

  void CaptionChanged() override { SetWindowTextA(handle_, control_.Caption().c_str()); }

  void Command(int code) override {
    if (code == BN_CLICKED) control_.Click();
  }
};

} // namespace

std::unique_ptr<ButtonDriver> MakeDriver(TButton &control) {
  return std::make_unique<ButtonWindow>(control);
}

} // namespace win32_backend
