/*
 * Converts between code page 1252 bytes, Unicode characters and UTF-8. Outside 0x80 to 0x9F a byte
 * equals its character; inside, kHigh gives the character, with 0 marking a byte that has none.
 */
#include <icqproto/CodePage1252.h>

namespace icqproto::cp1252 {

std::optional<char32_t> CharacterOf(unsigned char byte) {
  if (byte < 0x80 || byte >= 0xA0) return char32_t{byte};
  if (const char32_t c = kHigh[byte - 0x80]) return c;
  return std::nullopt;
}

std::optional<unsigned char> ByteOf(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  // Only 0x80 to 0x9F get here: as characters they have no byte, though bytes of those values
  // exist.
  if (c < 0x100) return std::nullopt;
  for (unsigned char i = 0; i < 32; ++i)
    if (kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

// Picks the shortest form for c: 0xE9 becomes C3 A9, from 0xC0 | 3 and 0x80 | 0x29.
void AppendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The caller keeps at below text.size(). A malformed sequence leaves c alone and moves at by one
// byte, so a loop always advances and can pick up again at the next byte.
bool NextUtf8(std::string_view text, std::size_t &at, char32_t &c) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // 0xC0 and 0xC1 only start overlong forms, 0xF5 and up only numbers past U+10FFFF.
  const std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
  if (length == 0 || text.size() - at < length) {
    ++at;
    return false;
  }
  // The mask drops the length bits of the lead. For E2 82 AC it is 0x0F, leaving 2; the next bytes
  // make it 0x82, then 0x20AC.
  char32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return false;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  // Smallest value for each length: E0 80 80 decodes to 0, below 0x800, and is refused as
  // overlong. Surrogates are refused too.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
    ++at;
    return false;
  }
  c = value;
  at += length;
  return true;
}

} // namespace icqproto::cp1252
