/*
 * Checks which texts StrToIntDef reads as a number and which give the default, and how IntToStr
 * writes one. Three tables, for decimal, hexadecimal and refused texts, feed one parameterised
 * test that passes -7 as the default. No accepted text in them stands for -7, so that result means
 * the text was refused.
 */
#include <vcl/SysUtils.h>

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Case {
  const char *text;
  int expected; // with a default of -7
};

// "$1F" gives 31, with the characters a test name cannot hold written as escapes.
void PrintTo(const Case &c, std::ostream *os) {
  *os << '"';
  for (const char *p = c.text; *p; ++p) {
    if (*p == '\t')
      *os << "\\t";
    else
      *os << *p;
  }
  *os << "\" gives " << c.expected;
}

class StrToIntDefCases : public ::testing::TestWithParam<Case> {};

TEST_P(StrToIntDefCases, ReadsAsTheFrameworkDoes) {
  EXPECT_EQ(StrToIntDef(GetParam().text, -7), GetParam().expected) << '"' << GetParam().text << '"';
}

// Both ends of the int range are read, and leading zeros do not count towards overflow. The lowest
// value is written as a subtraction because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(Decimal, StrToIntDefCases,
                         ::testing::Values(Case{"0", 0}, Case{"42", 42}, Case{"  42", 42},
                                           Case{"+42", 42}, Case{"-42", -42}, Case{"007", 7},
                                           Case{"2147483647", 2147483647},
                                           Case{"-2147483648", -2147483647 - 1},
                                           Case{"00000000002147483647", 2147483647}));

// Hexadecimal digits fill the 32 bits as they are, so $80000000 and above come out negative,
// $FFFFFFFF as -1. A sign before the prefix still applies: -$10 is -16.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, StrToIntDefCases,
    ::testing::Values(Case{"$1F", 31}, Case{"$1f", 31}, Case{"x1F", 31}, Case{"X1F", 31},
                      Case{"0x1F", 31}, Case{"0X1f", 31}, Case{" $10", 16}, Case{"-$10", -16},
                      Case{"+0x10", 16}, Case{"$FFFFFFFF", -1}, Case{"$80000000", -2147483647 - 1},
                      Case{"$7FFFFFFF", 2147483647}, Case{"$000000000001", 1}));

// Leading spaces are skipped, but a trailing space or a leading tab is refused, as is a sign or
// prefix without digits. The numbers just past each end of the range are here too, and $100000000,
// which needs 33 bits.
INSTANTIATE_TEST_SUITE_P(Default, StrToIntDefCases,
                         ::testing::Values(Case{"", -7}, Case{" ", -7}, Case{"-", -7},
                                           Case{"+", -7}, Case{"$", -7}, Case{"0x", -7},
                                           Case{"x", -7}, Case{"12a", -7}, Case{"42 ", -7},
                                           Case{"4 2", -7}, Case{"--1", -7}, Case{"+-1", -7},
                                           Case{"1.5", -7}, Case{"\t1", -7}, Case{"2147483648", -7},
                                           Case{"-2147483649", -7},
                                           Case{"99999999999999999999", -7}, Case{"$100000000", -7},
                                           Case{"$FG", -7}, Case{"0x-1", -7}, Case{"abc", -7}));

TEST(StrToIntDef, ReturnsTheDefaultGivenNotAFixedOne) {
  EXPECT_EQ(StrToIntDef("nope", -1), -1);
  EXPECT_EQ(StrToIntDef("nope", 0), 0);
  // A text that really reads as -1 is not mistaken for a failure.
  EXPECT_EQ(StrToIntDef("-1", 0), -1);
}

TEST(IntToStr, WritesSignedDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  // The lowest int has no positive counterpart, so code that negated it before writing the digits
  // would overflow.
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToStr(1234), "1234");
}

} // namespace
