/*
 * Converts text between code page 1252 and UTF-8, one code point at a time. Towards UTF-8 each
 * byte is turned into a code point and written out, and that cannot fail. Towards 1252 the
 * decoding is strict and stops with false at the first broken sequence or the first character
 * without a byte. Both directions use the same table for 0x80 to 0x9F, so a 1252 text taken to
 * UTF-8 and back has its old bytes.
 */
#include "Text1252.h"

#include <cstdint>

namespace icqctl {

namespace {

// What 0x80 to 0x9F stand for; the rest of 1252 is Latin-1, its byte its code point.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t CodePoint(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char32_t{byte};
}

// Three bytes are enough, as no code point from the table reaches 0x10000: 0x20AC gives E2 82 AC.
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

// The next code point of text at i, moving i past it; false for a broken sequence.
bool NextCodePoint(const std::string &text, std::size_t &i, char32_t &c) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  std::size_t more;
  if (lead < 0x80) {
    c = lead;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    c = lead & 0x1Fu;
    more = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    c = lead & 0x0Fu;
    more = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    c = lead & 0x07u;
    more = 3;
  } else {
    return false;
  }
  // The smallest value that needs this many bytes. A longer form of a smaller value is refused
  // below: C0 80 decodes to 0, less than 0x80.
  const char32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
  for (; more > 0; --more) {
    if (i >= text.size()) return false;
    const auto next = static_cast<unsigned char>(text[i++]);
    if ((next & 0xC0) != 0x80) return false;
    c = (c << 6) | (next & 0x3Fu);
  }
  return c >= least && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

} // namespace

std::string Utf8From1252(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char byte : text)
    AppendUtf8(out, CodePoint(static_cast<unsigned char>(byte)));
  return out;
}

bool Utf8To1252(const std::string &text, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    if (!NextCodePoint(text, i, c)) return false;
    int byte = -1;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      byte = static_cast<int>(c);
    } else {
      // U+0081 finds itself in the table and becomes 0x81; U+0080 is not there, so byte stays -1
      // and the text fails.
      for (int b = 0; b < 32; ++b)
        if (kHigh[b] == c) byte = 0x80 + b;
    }
    if (byte < 0) return false;
    out += static_cast<char>(byte);
  }
  return true;
}

} // namespace icqctl
