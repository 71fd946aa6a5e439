// The comparison behind FindPackage, FindResource and the class registry's name lookup.
#include "SameText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Case {
  const char *a;
  const char *b;
  bool same;
};

// Bytes outside printable ASCII written as escapes, so that the case names itself.
void PrintTo(const Case &c, std::ostream *os) {
  auto quoted = [os](const char *text) {
    *os << '"';
    for (const char *p = text; *p; ++p) {
      const auto byte = static_cast<unsigned char>(*p);
      if (byte < 0x20 || byte >= 0x7F)
        *os << "\\x" << std::hex << static_cast<int>(byte) << std::dec;
      else
        *os << *p;
    }
    *os << '"';
  };
  quoted(c.a);
  *os << (c.same ? " is " : " is not ");
  quoted(c.b);
}

class SameTextCases : public ::testing::TestWithParam<Case> {};

TEST_P(SameTextCases, ComparesAsciiLettersWithoutRegardToCase) {
  const Case &c = GetParam();
  EXPECT_EQ(vcl::detail::SameText(c.a, c.b), c.same);
  EXPECT_EQ(vcl::detail::SameText(c.b, c.a), c.same) << "the other way round";
}

INSTANTIATE_TEST_SUITE_P(Names, SameTextCases,
                         ::testing::Values(Case{"Lumenfold", "Lumenfold", true},
                                           Case{"Lumenfold", "lumenfold", true},
                                           Case{"TTALVANE", "ttalvane", true},
                                           Case{"BitMap", "bITmAP", true}, Case{"", "", true},
                                           Case{"A", "a", true}, Case{"Z", "z", true},
                                           Case{"Knob_1", "KNOB_1", true}));

// A prefix is not the name; the characters beside the letters, which differ from each other
// in the same bit as a letter from its capital ('@' and '`', '[' and '{', ...), stay apart.
INSTANTIATE_TEST_SUITE_P(Different, SameTextCases,
                         ::testing::Values(Case{"Knob", "Knobs", false}, Case{"", "a", false},
                                           Case{"Knob", "Knop", false}, Case{"@", "`", false},
                                           Case{"[", "{", false}, Case{"\\", "|", false},
                                           Case{"]", "}", false}, Case{"^", "~", false}));

// Bytes above ASCII compare as they are, whatever the locale says of them.
INSTANTIATE_TEST_SUITE_P(NonAscii, SameTextCases,
                         ::testing::Values(Case{"\xC4", "\xE4", false},
                                           Case{"Gr\xFC\xDF", "GR\xDC\xDF", false},
                                           Case{"Gr\xFC\xDF", "GR\xFC\xDF", true}));

} // namespace
