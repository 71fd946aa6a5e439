// What the Win32 backend offers beyond the forms layer, for tests and for programs that talk
// to the windows themselves.
#pragma once

#include <vcl/Controls.h>
#include <vcl/Dialogs.h>

#include <windows.h>

namespace win32_backend {

// The window that shows control; null for a control without a driver of this backend.
HWND WindowOf(const TControl &control);

// The MessageBoxA style that shows box: its icon, its buttons and which of them is the default.
// Button sets the system's box does not have become the nearest one it has: Yes and No (with
// Cancel when asked), else OK (with Cancel when asked).
UINT MessageBoxStyle(const TMessageBox &box);

// What the user answered, from MessageBoxA's result; mrNone when no box could be shown.
TModalResult ModalResultOf(int id);

} // namespace win32_backend
