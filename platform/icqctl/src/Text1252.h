// Texts between the client's code page 1252 and UTF-8.
#pragma once

#include <string>

namespace icqctl {

// The 1252 text as UTF-8. The five bytes that 1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become the control characters of the same number, as Windows converts them.
std::string Utf8From1252(const std::string &text);

// The UTF-8 text in 1252; false when it is no valid UTF-8 or holds a character that 1252 lacks.
bool Utf8To1252(const std::string &text, std::string &out);

} // namespace icqctl
