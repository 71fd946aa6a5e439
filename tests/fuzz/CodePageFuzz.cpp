// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes through the bridge's code page conversion, in both directions: UTF-8 from a peer
// becomes at most as many code page bytes with no zero among them, a field's text has no
// control characters, and code page text goes to well-formed UTF-8 and back unchanged but for
// the five bytes the code page leaves undefined.
// It links the bridge's code, which links libpurple: GPL, as the bridge is.
#include "FuzzTarget.h"

#include "Text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool WellFormedUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char *>(data), size);
  const std::string cp = icqbridge::ToCodePage(in);
  FUZZ_CHECK(cp.size() <= in.size());
  FUZZ_CHECK(cp.find('\0') == std::string::npos);
  const std::string field = icqbridge::ToFieldText(in);
  FUZZ_CHECK(field.size() == cp.size());
  for (char c : field)
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);

  const std::string utf8 = icqbridge::FromCodePage(in);
  FUZZ_CHECK(WellFormedUtf8(utf8));
  std::string expected(in);
  for (char &c : expected)
    if (c == '\x81' || c == '\x8d' || c == '\x8f' || c == '\x90' || c == '\x9d') c = '?';
  expected.erase(std::remove(expected.begin(), expected.end(), '\0'), expected.end());
  FUZZ_CHECK(icqbridge::ToCodePage(utf8) == expected);

  const std::string quoted = icqbridge::QuoteCut(in, 300);
  FUZZ_CHECK(quoted.size() <= 4 * 300 + 40);
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const std::string texts[] = {
      "plain ASCII",
      "caf\xc3\xa9 \xc3\xbf",
      "\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d \xc5\xbd",
      "\xe4\xb8\xad\xe6\x96\x87",
      "\xf0\x9f\x98\x80!",
      "\xc2\x81",
      "bad \xff\xfe end",
      "cut \xe2\x82",
      "\xc0\xaf",
      "\xed\xa0\x80",
      std::string("zero\0byte", 9),
      "tab\tCR\rLF\n\x7f",
      "\x80\x81\x8d\x8f\x90\x9d\x9f\xa0\xff",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const std::string &text : texts)
    seeds.emplace_back(text.begin(), text.end());
  return seeds;
}
