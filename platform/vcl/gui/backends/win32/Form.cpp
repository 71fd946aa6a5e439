#include "Widget.h"

namespace win32_backend {
namespace {

constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT;

HWND NewFormWindow() {
  RegisterClasses();
  return CreateWindowExA(FormExStyle, FormClass, "", FormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                         CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleA(nullptr),
                         nullptr);
}

// A top-level window whose client area has the size the form was designed with; the system
// draws its own frame round it.
class FormWindow : public Window<FormDriver, TForm> {
public:
  explicit FormWindow(TForm &control) : Window(control, NewFormWindow()) {}

  HWND Container() const override { return handle_; }

  void ParentChanged() override {}

  void BoundsChanged() override {
    RECT outer{0, 0, control_.ClientWidth(), control_.ClientHeight()};
    AdjustWindowRectEx(&outer, FormStyle, FALSE, FormExStyle);
    SetWindowPos(handle_, nullptr, control_.Left(), control_.Top(), outer.right - outer.left,
                 outer.bottom - outer.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // A form shows through Show and Hide only.
  void VisibleChanged() override {}

  void CaptionChanged() override { SetWindowTextA(handle_, control_.Caption().c_str()); }
  void TabOrderChanged() override { ApplyTabOrder(); }

  // The focus starts on the first control in tab order, as in a dialog box.
  void Show() override {
    ShowWindow(handle_, SW_SHOW);
    SetForegroundWindow(handle_);
    HWND focused = GetFocus();
    if (!focused || !IsChild(handle_, focused))
      if (HWND first = GetNextDlgTabItem(handle_, nullptr, FALSE)) SetFocus(first);
    UpdateWindow(handle_);
  }

  void Hide() override { ShowWindow(handle_, SW_HIDE); }
  bool Showing() const override { return IsWindowVisible(handle_) != FALSE; }

  bool OwnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT &result) override {
    switch (message) {
    case WM_CLOSE:
      control_.Close();
      result = 0;
      return true;
    case WM_ERASEBKGND:
      result = EraseInOwnColor(wParam);
      return true;
    default:
      return false;
    }
  }
};

} // namespace

std::unique_ptr<FormDriver> MakeDriver(TForm &control) {
  return std::make_unique<FormWindow>(control);
}

} // namespace win32_backend
