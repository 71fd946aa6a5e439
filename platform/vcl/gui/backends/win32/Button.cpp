/*
 * Builds the driver of a push button on the system's BUTTON class. The caption goes to the window
 * text, and a click returns through ControlProc and Command to the control's Click.
 */
#include "Widget.h"

namespace win32_backend {
namespace {

class TButtonWindow : public TWindow<TButtonDriver, TButton> {
public:
  explicit TButtonWindow(TButton &control)
      : TWindow(control, {"BUTTON", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON}) {}

  void CaptionChanged() override { SetWindowTextA(handle_, control_.Caption().c_str()); }

  void Command(int code) override {
    if (code == BN_CLICKED) control_.Click();
  }
};

} // namespace

std::unique_ptr<TButtonDriver> MakeDriver(TButton &control) {
  return std::make_unique<TButtonWindow>(control);
}

} // namespace win32_backend
