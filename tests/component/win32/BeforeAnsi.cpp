// <windows.h> before Talvane.h, ANSI.
#undef UNICODE
#undef _UNICODE

#include <windows.h>

#include <Talvane.h>

#include "HeaderOrderCase.h"

HEADER_ORDER_CHECK_WIN32_SENDMESSAGE();

extern const THeaderOrderCase BeforeAnsiCase = {
    "BeforeAnsi", "<windows.h> before Talvane.h, ANSI.", HEADER_ORDER_STRING(SendMessage),
    "SendMessageA",
    [](TTalvane &talvane, int uin, const String &text) { return talvane.SendMessage(uin, text); }};
