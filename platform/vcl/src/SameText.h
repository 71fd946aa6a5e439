// Names compared as the framework compares package, class and resource names: without regard to
// the case of the ASCII letters, byte for byte otherwise. The C library's strcasecmp would do
// the same only in the C locale, and Windows names it _stricmp; this is the same on both.
#pragma once

namespace vcl::detail {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the two NUL-terminated names are the same text.
constexpr bool SameText(const char *a, const char *b) {
  for (; AsciiLower(*a) == AsciiLower(*b); ++a, ++b)
    if (*a == '\0') return true;
  return false;
}

} // namespace vcl::detail
