// Any text and default: StrToIntDef answers what a plain reading of its rules answers. The
// reading here works on the digits as text (how many significant digits there are, then their
// value in 64 bits) rather than accumulating with overflow checks as the framework does.
#include "FuzzTarget.h"

#include <vcl/SysUtils.h>

#include <cinttypes>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

int DigitValue(char c) {
  const std::string_view digits = "0123456789abcdef";
  const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  return static_cast<int>(digits.find(lower));
}

// Leading blanks, an optional sign, then "$", "x", "X", "0x" or "0X" before hexadecimal digits
// that denote the 32-bit pattern, or else decimal digits whose value must fit in 32 signed
// bits. Nothing else may follow; nothing at all is no number either.
std::optional<int32_t> ReadInteger(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);

  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  bool hex = false;
  for (std::string_view prefix : {"$", "0x", "0X", "x", "X"}) {
    if (text.substr(0, prefix.size()) == prefix) {
      hex = true;
      text.remove_prefix(prefix.size());
      break;
    }
  }
  if (text.empty()) return std::nullopt;
  const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (text.find_first_not_of(allowed) != std::string_view::npos) return std::nullopt;

  const std::size_t significant = text.find_first_not_of('0');
  text.remove_prefix(significant == std::string_view::npos ? text.size() : significant);
  if (text.size() > (hex ? 8u : 10u)) return std::nullopt;
  int64_t value = 0;
  for (char c : text)
    value = value * (hex ? 16 : 10) + DigitValue(c);

  if (hex) { // the pattern's two's complement when negative
    const uint32_t pattern = static_cast<uint32_t>(value);
    return static_cast<int32_t>(negative ? ~pattern + 1u : pattern);
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  // The first four bytes are the default, when there are four; the rest is the text.
  int32_t fallback = 0;
  if (size >= 4) {
    std::memcpy(&fallback, data, 4);
    data += 4;
    size -= 4;
  }
  const String text(reinterpret_cast<const char *>(data), size);
  const int expected = ReadInteger(text).value_or(fallback);
  const int actual = StrToIntDef(text, fallback);
  if (actual != expected) {
    std::fprintf(stderr, "StrToIntDef(\"");
    for (char c : text) {
      if (c >= 0x20 && c < 0x7F)
        std::fputc(c, stderr);
      else
        std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(c));
    }
    std::fprintf(stderr, "\", %" PRId32 ") is %d, the rules say %d\n", fallback, actual, expected);
  }
  FUZZ_CHECK(actual == expected);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const char *const texts[] = {
      "0",           "42",          "  -42", "+007",      "2147483647",  "-2147483648",
      "2147483648",  "$1F",         "x1f",   "X7FFFFFFF", "0x80000000",  "-0XFFFFFFFF",
      " $100000000", "$0000000001", "",      " ",         "-",           "$",
      "0x",          "12a",         "4 2",   "\t1",       "99999999999", "-0x80000000",
      "+-1",         "1.5",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const char *text : texts) {
    std::vector<uint8_t> input = {0xF9, 0xFF, 0xFF, 0xFF}; // a default of -7
    input.insert(input.end(), text, text + std::strlen(text));
    seeds.push_back(input);
  }
  return seeds;
}
