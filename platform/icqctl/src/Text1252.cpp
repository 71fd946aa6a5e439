#include "Text1252.h"

#include <icqproto/CodePage1252.h>

namespace icqctl {

namespace cp1252 = icqproto::cp1252;

std::string Utf8From1252(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    cp1252::AppendUtf8(out, cp1252::CharacterOf(byte).value_or(byte));
  }
  return out;
}

bool Utf8To1252(const std::string &text, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    if (!cp1252::NextUtf8(text, i, c)) return false;
    std::optional<unsigned char> byte = cp1252::ByteOf(c);
    // The controls that stand for the unassigned bytes go back to them.
    if (!byte && c >= 0x80 && c < 0xA0 && !cp1252::CharacterOf(static_cast<unsigned char>(c)))
      byte = static_cast<unsigned char>(c);
    if (!byte) return false;
    out += static_cast<char>(*byte);
  }
  return true;
}

} // namespace icqctl
