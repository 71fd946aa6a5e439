// SPDX-License-Identifier: GPL-2.0-or-later
// Text between libpurple (UTF-8) and the API (the 8-bit Windows-1252 code page).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace icqbridge {

// UTF-8 to Windows-1252: a character the code page lacks, and each byte of a malformed
// sequence, becomes '?'; zero characters are dropped, since the API's texts end at them.
std::string ToCodePage(std::string_view utf8);

// ToCodePage for a record's field: C0 control characters (tab, line breaks, ...) and DEL
// become spaces as well, since a field is one line of display text.
std::string ToFieldText(std::string_view utf8);

// Windows-1252 to UTF-8; the five bytes the code page leaves undefined become '?'.
std::string FromCodePage(std::string_view text);

// Copies text into a record's field of size bytes, cut to fit; the rest is zeroed. A text
// that fills the field has no terminating zero, as the API's records have it.
void SetField(char *field, std::size_t size, std::string_view text);
template <std::size_t N> void SetField(char (&field)[N], std::string_view text) {
  SetField(field, N, text);
}

// The items of a comma-separated list (the files of a SendFile), each without the blanks
// around it; empty items are left out.
std::vector<std::string> SplitList(std::string_view list);

// Plain text as the HTML that libpurple's protocols take for an IM: the markup characters
// escaped, line breaks as <br>.
std::string PlainToHtml(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped, so that
// an action line shows exactly what was asked.
std::string Quote(std::string_view text);

// Quote of at most the first max bytes (never half a UTF-8 character); a longer text is
// followed by "... (N bytes)", so that a long one does not fill the output.
std::string QuoteCut(std::string_view text, std::size_t max);

} // namespace icqbridge
