// The code page module alone: each byte of 0x80 to 0x9F and its character both ways, the
// Latin-1 rest, and UTF-8 written and read, with every kind of broken sequence refused.
#include <icqproto/CodePage1252.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace icqproto::cp1252;

namespace {

struct High {
  unsigned char byte;
  char32_t character; // zero: unassigned
  const char *utf8;
};

// Written out from the code page's chart, not from the module's table.
constexpr High kHighBytes[] = {
    {0x80, 0x20AC, "\xe2\x82\xac"},
    {0x81, 0, ""},
    {0x82, 0x201A, "\xe2\x80\x9a"},
    {0x83, 0x0192, "\xc6\x92"},
    {0x84, 0x201E, "\xe2\x80\x9e"},
    {0x85, 0x2026, "\xe2\x80\xa6"},
    {0x86, 0x2020, "\xe2\x80\xa0"},
    {0x87, 0x2021, "\xe2\x80\xa1"},
    {0x88, 0x02C6, "\xcb\x86"},
    {0x89, 0x2030, "\xe2\x80\xb0"},
    {0x8A, 0x0160, "\xc5\xa0"},
    {0x8B, 0x2039, "\xe2\x80\xb9"},
    {0x8C, 0x0152, "\xc5\x92"},
    {0x8D, 0, ""},
    {0x8E, 0x017D, "\xc5\xbd"},
    {0x8F, 0, ""},
    {0x90, 0, ""},
    {0x91, 0x2018, "\xe2\x80\x98"},
    {0x92, 0x2019, "\xe2\x80\x99"},
    {0x93, 0x201C, "\xe2\x80\x9c"},
    {0x94, 0x201D, "\xe2\x80\x9d"},
    {0x95, 0x2022, "\xe2\x80\xa2"},
    {0x96, 0x2013, "\xe2\x80\x93"},
    {0x97, 0x2014, "\xe2\x80\x94"},
    {0x98, 0x02DC, "\xcb\x9c"},
    {0x99, 0x2122, "\xe2\x84\xa2"},
    {0x9A, 0x0161, "\xc5\xa1"},
    {0x9B, 0x203A, "\xe2\x80\xba"},
    {0x9C, 0x0153, "\xc5\x93"},
    {0x9D, 0, ""},
    {0x9E, 0x017E, "\xc5\xbe"},
    {0x9F, 0x0178, "\xc5\xb8"},
};

std::string Utf8(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

// The one character text holds, or none when it is broken or holds more or less than one.
std::optional<char32_t> ReadOne(const std::string &text) {
  std::size_t at = 0;
  char32_t c = 0;
  if (!NextUtf8(text, at, c) || at != text.size()) return std::nullopt;
  return c;
}

TEST(CodePage1252Test, EachHighByteBothWays) {
  static_assert(std::size(kHighBytes) == 32);
  for (const High &h : kHighBytes) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{h.byte});
    if (h.character == 0) {
      EXPECT_EQ(CharacterOf(h.byte), std::nullopt);
      // Nor does the control character of the same number come back to the byte.
      EXPECT_EQ(ByteOf(h.byte), std::nullopt);
      continue;
    }
    EXPECT_EQ(CharacterOf(h.byte), h.character);
    EXPECT_EQ(ByteOf(h.character), h.byte);
    EXPECT_EQ(Utf8(h.character), h.utf8);
    EXPECT_EQ(ReadOne(h.utf8), h.character);
    // The C1 control of the byte's number is no character of the code page.
    EXPECT_EQ(ByteOf(h.byte), std::nullopt);
  }
}

TEST(CodePage1252Test, EveryOtherByteIsItsOwnCharacter) {
  for (unsigned b = 0; b < 0x100; ++b) {
    if (b >= 0x80 && b < 0xA0) continue;
    const auto byte = static_cast<unsigned char>(b);
    EXPECT_EQ(CharacterOf(byte), char32_t{b}) << b;
    EXPECT_EQ(ByteOf(b), byte) << b;
  }
}

TEST(CodePage1252Test, CharactersTheCodePageLacks) {
  for (char32_t c : {0x0100u, 0x0153u + 1, 0x20ADu, 0x2122u + 1, 0xFFFDu, 0x1F600u, 0x10FFFFu})
    EXPECT_EQ(ByteOf(c), std::nullopt) << std::hex << unsigned{c};
}

TEST(CodePage1252Test, Utf8AtEachLengthsBounds) {
  const struct {
    char32_t c;
    std::string utf8;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xD7FF, "\xed\x9f\xbf"},
      {0xE000, "\xee\x80\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x1F600, "\xf0\x9f\x98\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << unsigned{t.c});
    EXPECT_EQ(Utf8(t.c), t.utf8);
    EXPECT_EQ(ReadOne(t.utf8), t.c);
  }
}

TEST(CodePage1252Test, BrokenUtf8IsRefusedOneByteAtATime) {
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"lone continuation byte", "\x80zz"},
      {"last continuation byte", "\xbfzz"},
      {"overlong zero", std::string("\xc0\x80", 2)},
      {"overlong two bytes", "\xc1\xbf"},
      {"overlong three bytes", "\xe0\x9f\xbf"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf"},
      {"first surrogate", "\xed\xa0\x80"},
      {"last surrogate", "\xed\xbf\xbf"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      {"lead 0xF5", "\xf5\x80\x80\x80"},
      {"five-byte lead", "\xf8\x88\x80\x80\x80"},
      {"lead 0xFF", "\xffz"},
      {"two bytes cut short", "\xc3"},
      {"three bytes cut short", "\xe2\x82"},
      {"four bytes cut short", "\xf0\x9f\x98"},
      {"no continuation after two", "\xc3z"},
      {"no continuation in three", "\xe2\x28\xa1"},
      {"no continuation at the end of four", "\xf0\x9f\x98z"},
      {"a new lead inside a sequence", "\xe2\xc3\xa9"},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.name);
    std::size_t at = 0;
    char32_t c = 0;
    EXPECT_FALSE(NextUtf8(t.bytes, at, c));
    EXPECT_EQ(at, 1u);
  }
}

TEST(CodePage1252Test, ReadingWalksATextFromAnyPlace) {
  // "a", U+00E9, a broken byte, U+20AC, U+1F600, then a sequence cut by the end.
  const std::string text = "a\xc3\xa9\xff\xe2\x82\xac\xf0\x9f\x98\x80\xe2\x82";
  const struct {
    bool ok;
    char32_t c;
    std::size_t next;
  } steps[] = {{true, 'a', 1},      {true, 0xE9, 3}, {false, 0, 4}, {true, 0x20AC, 7},
               {true, 0x1F600, 11}, {false, 0, 12},  {false, 0, 13}};
  std::size_t at = 0;
  for (const auto &s : steps) {
    SCOPED_TRACE(testing::Message() << "from " << at);
    char32_t c = 0;
    EXPECT_EQ(NextUtf8(text, at, c), s.ok);
    if (s.ok) {
      EXPECT_EQ(c, s.c);
    }
    EXPECT_EQ(at, s.next);
  }
  EXPECT_EQ(at, text.size());
}

} // namespace
