#include <vcl/SysUtils.h>

#include <cstdint>

String IntToStr(int value) {
  return std::to_string(value);
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
} // namespace

int StrToIntDef(const String &text, int Default) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ')
    ++i;

  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return Default;

  if (hex) {
    std::uint32_t pattern = 0;
    for (; i < n; ++i) {
      int digit = HexDigit(text[i]);
      if (digit < 0 || pattern > 0x0FFFFFFFu) return Default;
      pattern = pattern << 4 | static_cast<std::uint32_t>(digit);
    }
    if (negative) pattern = 0u - pattern;
    return static_cast<int>(pattern);
  }

  // Accumulate the magnitude in 64 bits; the limit lets "-2147483648" through.
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') return Default;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (magnitude > limit) return Default;
  }
  std::uint64_t pattern = negative ? 0u - magnitude : magnitude;
  return static_cast<int>(static_cast<std::uint32_t>(pattern));
}
