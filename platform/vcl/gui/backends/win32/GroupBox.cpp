#include "Widget.h"

namespace win32_backend {
namespace {

// The system's group box draws the frame and caption; the controls inside are its children,
// and the dialog manager looks among them for the next stop of Tab.
class GroupBoxWindow : public Window<GroupBoxDriver, TGroupBox> {
public:
  explicit GroupBoxWindow(TGroupBox &control)
      : Window(control,
               {"BUTTON", WS_VISIBLE | WS_CLIPSIBLINGS | BS_GROUPBOX, WS_EX_CONTROLPARENT}) {}

  HWND Container() const override { return handle_; }
  void CaptionChanged() override { SetWindowTextA(handle_, control_.Caption().c_str()); }
  void TabOrderChanged() override { ApplyTabOrder(); }

  // The system's group box draws only its frame and caption; the container it stands on
  // clips it out, so it fills its own background.
  bool OwnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT &result) override {
    if (message != WM_ERASEBKGND) return false;
    result = EraseInOwnColor(wParam);
    return true;
  }
};

} // namespace

std::unique_ptr<GroupBoxDriver> MakeDriver(TGroupBox &control) {
  return std::make_unique<GroupBoxWindow>(control);
}

} // namespace win32_backend
