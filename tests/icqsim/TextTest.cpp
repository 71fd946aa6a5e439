// How icqsim shows texts on its console: typed UTF-8 and the API's Windows-1252 each quoted in
// UTF-8, with what could steer the terminal or cannot be shown escaped, and typed text taken
// into the code page.
#include <Text.h>

#include <gtest/gtest.h>

#include <string>

using icqsim::Quote;
using icqsim::QuoteCodePage;
using icqsim::ToCodePage;

namespace {

// One row for either suite below. CodePageText takes the bytes of text as Windows-1252 and
// TypedText takes them as UTF-8, so a lone \xe9 is a letter in the first and an escape in the
// second.
struct Shown {
  // Becomes part of the test's name, so it must be unique within its suite and hold no spaces or
  // punctuation.
  const char *name;
  std::string text;
  // The whole expected output with its enclosing quotes; "\\x81" here is four visible characters,
  // not one byte.
  std::string quoted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Shown.
void PrintTo(const Shown &s, std::ostream *os) {
  *os << s.name;
}

class CodePageText : public testing::TestWithParam<Shown> {};

TEST_P(CodePageText, IsQuotedInUtf8) {
  EXPECT_EQ(GetParam().quoted, QuoteCodePage(GetParam().text));
}

// Byte 0x80 has a character in the code page and comes out as its UTF-8, e2 82 ac, while 0x81 has
// none and stays visible as an escape.
INSTANTIATE_TEST_SUITE_P(
    Icqsim, CodePageText,
    testing::Values(
        Shown{"Plain", "hello", "\"hello\""},
        Shown{"Latin1", "caf\xe9 \xfc\xdf", "\"caf\xc3\xa9 \xc3\xbc\xc3\x9f\""},
        Shown{"HighRow", "\x80\x85\x99\x9f", "\"\xe2\x82\xac\xe2\x80\xa6\xe2\x84\xa2\xc5\xb8\""},
        Shown{"UndefinedBytes", "\x81\x8d\x8f\x90\x9d", "\"\\x81\\x8d\\x8f\\x90\\x9d\""},
        Shown{"Controls", "a\"\\\n\t\x1b[2J\x7f", "\"a\\\"\\\\\\n\\t\\x1b[2J\\x7f\""},
        Shown{"Empty", "", "\"\""}),
    [](const testing::TestParamInfo<Shown> &info) { return std::string(info.param.name); });

// A separate fixture, because a set of values runs against every TEST_P of its fixture.
class TypedText : public testing::TestWithParam<Shown> {};

TEST_P(TypedText, IsQuotedWithWhatIsNotUtf8Escaped) {
  EXPECT_EQ(GetParam().quoted, Quote(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Icqsim, TypedText,
                         testing::Values(Shown{"Utf8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                                               "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
                                         Shown{"LoneByte", "caf\xe9", "\"caf\\xe9\""},
                                         Shown{"Overlong", "\xc0\xaf", "\"\\xc0\\xaf\""},
                                         Shown{"Surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
                                         Shown{"Truncated", "\xe2\x82", "\"\\xe2\\x82\""},
                                         Shown{"C1Control",
                                               "\xc2\x9b"
                                               "2J",
                                               "\"\\u009b2J\""},
                                         Shown{"Controls", "\x01\"", "\"\\x01\\\"\""}),
                         [](const testing::TestParamInfo<Shown> &info) {
                           return std::string(info.param.name);
                         });

TEST(TypedTextToCodePage, KeepsWhatTheCodePageHasAndMarksTheRest) {
  struct Case {
    std::string utf8, codePage;
  };
  // A well-formed character outside the code page gives one question mark however many bytes it
  // has; malformed input gives one for each byte, so e2 82 becomes two.
  for (const Case &c : {
           Case{"plain", "plain"}, Case{"caf\xc3\xa9", "caf\xe9"},
           Case{"\xe2\x82\xac\xc5\xb8\xe2\x84\xa2", "\x80\x9f\x99"},
           Case{"\xe4\xb8\xad \xf0\x9f\x98\x80", "? ?"}, // not in the code page
           Case{"\xc2\x81", "?"},                        // a C1 control the code page lacks
           Case{"a\xe9z", "a?z"},                        // not UTF-8
           Case{"\xe2\x82", "??"},                       // cut short
       })
    EXPECT_EQ(c.codePage, ToCodePage(c.utf8)) << c.utf8;
  // What the code page holds comes back as it was typed.
  const std::string typed = "Jos\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d \xc2\xa0\xc3\xbf";
  EXPECT_EQ(Quote(typed), QuoteCodePage(ToCodePage(typed)));
}

TEST(WrapLines, FitsEveryLineToTheWidth) {
  struct Case {
    const char *name;
    std::size_t width;
    const char *text, *wrapped;
  };
  // Width 12 holds "aaa bbb ccc" at 11 columns, so ddd moves down and eee joins it. In the table
  // line the gap of two spaces sets the hang at column 11.
  for (const Case &c : {
           Case{"short lines stay", 12, "one two\n  three\n", "one two\n  three\n"},
           Case{"a paragraph is filled again", 12, "aaa bbb ccc ddd\neee\n",
                "aaa bbb ccc\nddd eee\n"},
           Case{"a sentence's end ends the paragraph", 12, "aaa bbb ccc ddd.\nUsage: x\n",
                "aaa bbb ccc\nddd.\nUsage: x\n"},
           Case{"a table's line hangs at its second column", 24, "  --opt X  some words here\n",
                "  --opt X  some words\n           here\n"},
           Case{"an indented line without a gap hangs two in", 12, "  aaaa bbbb cccc\n",
                "  aaaa bbbb\n    cccc\n"},
           Case{"a long word stays whole", 12, "abcdefghijklmnop qr\n", "abcdefghijklmnop\nqr\n"},
           Case{"no end of line stays so", 8, "aaa bbb ccc", "aaa bbb\nccc"},
       })
    EXPECT_EQ(c.wrapped, icqsim::WrapLines(c.text, c.width)) << c.name;
}

} // namespace
