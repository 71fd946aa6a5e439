// <windows.h> after Talvane.h, UNICODE.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#include <Talvane.h>

#include <windows.h>

#include "HeaderOrderCase.h"

HEADER_ORDER_CHECK_WIN32_SENDMESSAGE();

extern const THeaderOrderCase AfterUnicodeCase = {
    "AfterUnicode", "<windows.h> after Talvane.h, UNICODE.", HEADER_ORDER_STRING(SendMessage),
    "SendMessageW",
    [](TTalvane &talvane, int uin, const String &text) { return talvane.SendMessage(uin, text); }};
