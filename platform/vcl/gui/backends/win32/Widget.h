// The Win32 drivers. Every control is a child window of its parent control's window, placed in
// that window's client coordinates as the control is; a control without a parent waits in a
// hidden parking window. One window procedure serves all of them: a container hears of its
// children's commands, notifications and colours and hands them to the child's driver.
#pragma once

#include "drivers/Backend.h"

#include <vcl/ComCtrls.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>
#include <vcl/Win32.h>

#include <windows.h>

namespace win32_backend {

// The classes this backend registers for the windows it draws itself.
inline constexpr const char *FormClass = "TalvaneForm";
inline constexpr const char *PageClass = "TalvaneTabPage";

class WindowBase {
public:
  virtual ~WindowBase() = default;

  HWND Handle() const { return handle_; }
  virtual const TControl &Base() const = 0;

  // The window that the windows of child controls go into; null for controls without children.
  virtual HWND Container() const { return nullptr; }
  // A WM_COMMAND this window sent its parent (BN_CLICKED, EN_CHANGE, ...).
  virtual void Command(int /* code */) {}
  // A WM_NOTIFY this window sent its parent (TCN_SELCHANGE, ...).
  virtual void Notify(int /* code */) {}
  // A message of the window's own that its driver handles instead of the window's class.
  virtual bool OwnMessage(UINT /* message */, WPARAM, LPARAM, LRESULT & /* result */) {
    return false;
  }

  // The colours a child window of this container is drawn in, for WM_CTLCOLOR*.
  HBRUSH ChildColors(HDC dc, HWND child, UINT message) const;

protected:
  HWND handle_ = nullptr;
};

// The driver of a window of this backend; null for any other window.
WindowBase *DriverOf(HWND window);

// What a control's window is: its window class and styles.
struct WindowKind {
  const char *className;
  DWORD style;
  DWORD exStyle = 0;
};

// Makes a child window of the parking window, served by the backend's window procedure.
HWND CreateChild(const WindowKind &kind, WindowBase &driver);
// Gives window to driver: from then on its commands, notifications and colours reach driver.
void Attach(HWND window, WindowBase &driver);
// Destroys window after cutting it off from its driver, which is going.
void DestroyDriverWindow(HWND window);
// Where the windows of controls without a parent wait: hidden, never shown.
HWND ParkingWindow();
// The window that control's window goes into: its parent's container, or the parking window.
HWND ParentWindowOf(const TControl &control);
void RegisterClasses();

// Fonts and brushes live as long as the program: a form asks for a handful.
HFONT FontFor(const TFont &font);
COLORREF ColorRefOf(TColor color);
HBRUSH BrushFor(TColor color);

template <typename Driver, typename Control> class Window : public Driver, public WindowBase {
public:
  Window(Control &control, const WindowKind &kind) : control_(control) {
    handle_ = CreateChild(kind, *this);
  }
  // For a window made elsewhere, such as a top-level one.
  Window(Control &control, HWND window) : control_(control) {
    handle_ = window;
    Attach(window, *this);
  }
  // The window is owned by this driver alone.
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;
  ~Window() override { DestroyDriverWindow(handle_); }

  const TControl &Base() const override { return control_; }

  void ParentChanged() override { SetParent(handle_, ParentWindowOf(control_)); }

  void BoundsChanged() override {
    MoveWindow(handle_, control_.Left(), control_.Top(), control_.Width(), control_.Height(), TRUE);
  }

  void VisibleChanged() override { ShowWindow(handle_, control_.Visible() ? SW_SHOWNA : SW_HIDE); }

  void FontChanged() override {
    SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(control_.Font)), TRUE);
  }

  void ColorChanged() override { InvalidateRect(handle_, nullptr, TRUE); }

protected:
  // Fills the window's background in its control's colour, as WM_ERASEBKGND asks with dc.
  LRESULT EraseInOwnColor(WPARAM dc) {
    RECT client;
    GetClientRect(handle_, &client);
    FillRect(reinterpret_cast<HDC>(dc), &client, BrushFor(control_.Color()));
    return 1;
  }

  // The system moves the focus through a window's children in their Z order, from the top:
  // the windowed children go to the top in tab order.
  void ApplyTabOrder() {
    HWND after = HWND_TOP;
    for (const TWinControl *child : control_.TabList()) {
      HWND window = WindowOf(*child);
      if (!window || GetParent(window) != Container()) continue;
      SetWindowPos(window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      after = window;
    }
  }

  Control &control_;
};

// Each kind's driver, defined in the file of its control.
VCL_CONTROL_KINDS(VCL_DECLARE_MAKE_DRIVER)

DialogDriver &Dialogs();

} // namespace win32_backend
