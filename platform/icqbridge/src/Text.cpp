// SPDX-License-Identifier: GPL-2.0-or-later
#include "Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace icqbridge {

namespace {

// The characters of Windows-1252's bytes 0x80 to 0x9F; zero where the byte is undefined.
constexpr char32_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char Encode(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

void AppendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

} // namespace

std::string ToCodePage(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto *p = reinterpret_cast<const uint8_t *>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      if (b != 0) out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t c = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
      length = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, c = b & 0x07, min = 0x10000;
    }
    bool ok = length != 0 && i + length <= n;
    for (std::size_t k = 1; ok && k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and numbers past Unicode are malformed too.
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    out += Encode(c);
    i += length;
  }
  return out;
}

std::string ToFieldText(std::string_view utf8) {
  std::string text = ToCodePage(utf8);
  for (char &c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

std::string FromCodePage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (b >= 0x80 && b < 0xA0) {
      const char32_t c = kHigh[b - 0x80];
      if (c == 0)
        out += '?';
      else
        AppendUtf8(out, c);
    } else {
      AppendUtf8(out, b);
    }
  }
  return out;
}

void SetField(char *field, std::size_t size, std::string_view text) {
  const std::size_t n = std::min(size, text.size());
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, size - n);
}

std::string PlainToHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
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
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return Quote(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace icqbridge
