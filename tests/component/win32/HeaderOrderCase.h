// One include order of <windows.h> and Talvane.h, as a consumer's file compiled it.
#pragma once

#include <vcl/SysUtils.h>
#include <vcl/WinTypes.h>

#include <type_traits>

class TTalvane;

#define HEADER_ORDER_STRING(x) HEADER_ORDER_STRING_(x)
#define HEADER_ORDER_STRING_(x) #x

struct THeaderOrderCase {
  const char *Name; // the test name
  const char *Description;
  // What SendMessage stood for after both headers in that file, and what <windows.h> defines.
  const char *SendMessageMacro;
  const char *ExpectedMacro;
  // Calls TTalvane::SendMessage as written in that file.
  BOOL (*Send)(TTalvane &talvane, int uin, const String &text);
};

extern const THeaderOrderCase BeforeAnsiCase;
extern const THeaderOrderCase BeforeUnicodeCase;
extern const THeaderOrderCase AfterAnsiCase;
extern const THeaderOrderCase AfterUnicodeCase;

// The program's own Win32 call still names the platform's function.
#define HEADER_ORDER_CHECK_WIN32_SENDMESSAGE()                                                     \
  static_assert(                                                                                   \
      std::is_same_v<decltype(&::SendMessage), LRESULT(WINAPI *)(HWND, UINT, WPARAM, LPARAM)>)
