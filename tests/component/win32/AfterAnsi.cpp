// <windows.h> after Talvane.h, ANSI.
#undef UNICODE
#undef _UNICODE

#include <Talvane.h>

#include <windows.h>

#include "HeaderOrderCase.h"

HEADER_ORDER_CHECK_WIN32_SENDMESSAGE();

extern const THeaderOrderCase AfterAnsiCase = {
    "AfterAnsi", "<windows.h> after Talvane.h, ANSI.", HEADER_ORDER_STRING(SendMessage),
    "SendMessageA",
    [](TTalvane &talvane, int uin, const String &text) { return talvane.SendMessage(uin, text); }};
