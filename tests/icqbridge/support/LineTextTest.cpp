// The peer's line words: what a test writes must reach the peer, and what the peer reports
// must reach the test, byte for byte.
#include "LineText.h"

#include <gtest/gtest.h>

namespace bridgetest {
namespace {

TEST(LineText, TextSurvivesEscapingAsItStands) {
  const std::string cases[] = {
      "<b>&",
      "two  spaces and a trailing one ",
      "line one\nline two\r\n",
      "back\\slash \\n not a newline",
      "tab\there, bell\a, delete\x7f",
      std::string("nul\0inside", 10),
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", // UTF-8 passes untouched
      "",
  };
  for (const std::string &text : cases) {
    std::string escaped = EscapeText(text);
    EXPECT_EQ(escaped.find('\n'), std::string::npos) << escaped;
    EXPECT_EQ(escaped.find('\r'), std::string::npos) << escaped;
    EXPECT_EQ(Unescape(escaped), text) << escaped;
    std::string word = EscapeWord(text);
    EXPECT_EQ(word.find(' '), std::string::npos) << word;
    EXPECT_EQ(Unescape(word), text) << word;
  }
}

TEST(LineText, PlainTextStandsForItself) {
  EXPECT_EQ(EscapeText("<b>& \"quoted\" 'x'"), "<b>& \"quoted\" 'x'");
  EXPECT_EQ(Unescape("a\\qb"), "a\\qb"); // no such escape: kept
  EXPECT_EQ(Unescape("end\\"), "end\\"); // a lone backslash at the end
  EXPECT_EQ(Unescape("\\x4"), "\\x4");   // a cut-off byte escape
  EXPECT_EQ(Unescape("\\x41\\x7e"), "A~");
}

TEST(LineText, SplitKeepsTheRestOfTheLine) {
  EXPECT_EQ(SplitWords("send a@b  hello  world ", 3),
            (std::vector<std::string>{"send", "a@b", " hello  world "}));
  EXPECT_EQ(SplitWords("a  b c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitWords("one", 3), (std::vector<std::string>{"one"}));
  EXPECT_TRUE(SplitWords("").empty());
  // An empty word keeps its place.
  std::vector<std::string> words =
      SplitWords("roster " + EscapeWord("a@b") + " " + EscapeWord("") + " " + EscapeWord("W x"));
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(Unescape(words[2]), "");
  EXPECT_EQ(Unescape(words[3]), "W x");
}

} // namespace
} // namespace bridgetest
