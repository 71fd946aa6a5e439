// SPDX-License-Identifier: GPL-2.0-or-later
#include "Text.h"

#include <icqproto/CodePage1252.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace icqbridge {

namespace cp1252 = icqproto::cp1252;

std::string ToCodePage(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // The loop has no step of its own: NextUtf8 must move i forward on success and failure alike.
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    // Each byte of a malformed sequence is one '?'.
    if (!cp1252::NextUtf8(utf8, i, c)) {
      out += '?';
      continue;
    }
    if (c != 0)
      out += static_cast<char>(cp1252::ByteOf(c).value_or(static_cast<unsigned char>('?')));
  }
  return out;
}

std::string ToFieldText(std::string_view utf8) {
  std::string text = ToCodePage(utf8);
  // Done on the converted bytes, one per character. The unsigned comparison matters: as a signed
  // char, a letter such as 0xE9 would be negative and turn into a space.
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

std::string FromCodePage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (const std::optional<char32_t> c = cp1252::CharacterOf(static_cast<unsigned char>(ch)))
      cp1252::AppendUtf8(out, *c);
    else
      out += '?';
  }
  return out;
}

void SetField(char *field, std::size_t size, std::string_view text) {
  // A 5-byte text in a 20-byte field leaves 15 zeros; a 25-byte one is cut to 20 with no zero
  // after it.
  const std::size_t n = std::min(size, text.size());
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  // For "a, b" from goes 0, 2, 5, and 5 is past the size of 4, which ends the loop. An empty list
  // or a trailing comma gives one more, empty item, skipped below.
  for (std::size_t from = 0; from <= list.size();) {
    std::size_t comma = list.find(',', from);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view item = list.substr(from, comma - from);
    from = comma + 1;
    const auto first = item.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    const auto last = item.find_last_not_of(' ');
    items.emplace_back(item.substr(first, last - first + 1));
  }
  return items;
}

std::string PlainToHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // One pass over the input, so the '&' of an entity just added is not escaped again.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    case '\r':
      // A Windows line break is one break.
      if (i + 1 < text.size() && text[i + 1] == '\n') break;
      // A carriage return with no line feed after it, even as the last character, is a break of
      // its own.
      out += "<br>";
      break;
    case '\n':
      out += "<br>";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string QuoteCut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return Quote(text);
  std::size_t cut = max;
  // text[cut] is the first byte left out; while it continues a character, the cut moves back to
  // that character's start. With "aé" (61 C3 A9) and max 2, cut goes from 2 to 1 and the result is
  // "a"... (3 bytes).
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return Quote(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace icqbridge
