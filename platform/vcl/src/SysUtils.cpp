/*
 * Turns an int into decimal text, and reads decimal or hexadecimal text back. StrToIntDef skips
 * leading spaces, takes one optional sign and one optional prefix, then needs digits up to the end
 * of the string, so even a trailing space gives Default.
 */
#include <vcl/SysUtils.h>

#include <cstdint>

String IntToStr(int Value) {
  return std::to_string(Value);
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
} // namespace

int StrToIntDef(const String &S, int Default) {
  std::size_t i = 0;
  const std::size_t n = S.size();
  while (i < n && S[i] == ' ')
    ++i;

  bool negative = false;
  if (i < n && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';

  bool hex = false;
  if (i < n && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Empty text, a lone sign and a bare prefix such as "0x" all end here.
  if (i == n) return Default;

  if (hex) {
    std::uint32_t pattern = 0;
    for (; i < n; ++i) {
      int digit = HexDigit(S[i]);
      // Above 0x0FFFFFFF the top four bits are in use and another digit would push them out;
      // "$FFFFFFFF" still fits and gives -1.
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
    if (S[i] < '0' || S[i] > '9') return Default;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(S[i] - '0');
    if (magnitude > limit) return Default;
  }
  // For "-5" the low 32 bits become 0xFFFFFFFB, which reads as -5.
  std::uint64_t pattern = negative ? 0u - magnitude : magnitude;
  return static_cast<int>(static_cast<std::uint32_t>(pattern));
}
