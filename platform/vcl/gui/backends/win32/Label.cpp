#include "Widget.h"

namespace win32_backend {
namespace {

// A static text: one line that may run past a fixed width, or, with WordWrap, lines broken at
// the label's width.
class LabelWindow : public Window<LabelDriver, TLabel> {
public:
  explicit LabelWindow(TLabel &control)
      : Window(control, {"STATIC", WS_VISIBLE | SS_LEFTNOWORDWRAP}) {}

  void CaptionChanged() override {
    LONG_PTR style = GetWindowLongPtrA(handle_, GWL_STYLE) & ~static_cast<LONG_PTR>(SS_TYPEMASK);
    style |= control_.WordWrap() ? SS_LEFT : SS_LEFTNOWORDWRAP;
    SetWindowLongPtrA(handle_, GWL_STYLE, style);
    SetWindowTextA(handle_, control_.Caption().c_str());
    InvalidateRect(handle_, nullptr, TRUE);
  }

  TSize MeasureCaption() const override {
    HDC dc = GetDC(handle_);
    HGDIOBJ old = SelectObject(dc, FontFor(control_.Font));
    RECT area{0, 0, 0, 0};
    DrawTextA(dc, control_.Caption().c_str(), -1, &area, DT_CALCRECT | DT_SINGLELINE | DT_LEFT);
    SelectObject(dc, old);
    ReleaseDC(handle_, dc);
    return {area.right - area.left, area.bottom - area.top};
  }
};

} // namespace

std::unique_ptr<LabelDriver> MakeDriver(TLabel &control) {
  return std::make_unique<LabelWindow>(control);
}

} // namespace win32_backend
