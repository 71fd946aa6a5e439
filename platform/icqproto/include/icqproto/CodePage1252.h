// The API's code page, Windows-1252, and UTF-8: the character of each byte, the byte of each
// character, and one character at a time written and read as UTF-8. What a program does with
// a byte or character that has no counterpart (replace, escape, refuse) is its own choice.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace icqproto::cp1252 {

// The characters of the bytes 0x80 to 0x9F; zero for the five bytes the code page leaves
// unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D). Every other byte is the character of its number.
inline constexpr char32_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The character of byte; none for the five unassigned bytes.
std::optional<char32_t> CharacterOf(unsigned char byte);

// The byte that stands for c; none when the code page lacks it (the C1 controls U+0080 to
// U+009F among them: no byte stands for them).
std::optional<unsigned char> ByteOf(char32_t c);

// Appends c, a Unicode scalar value (up to U+10FFFF, no surrogate), as UTF-8.
void AppendUtf8(std::string &out, char32_t c);

// Reads the character at text[at] into c and moves at past it. A broken sequence (a byte
// that cannot start one, a sequence cut short or whose later bytes are not continuation bytes,
// an overlong form, a surrogate, a number past U+10FFFF) returns false and moves at past its
// first byte only. at must be less than text.size().
bool NextUtf8(std::string_view text, std::size_t &at, char32_t &c);

} // namespace icqproto::cp1252
