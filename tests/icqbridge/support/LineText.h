// How the test peer's command and report lines carry text: words separated by one space, and
// within a word (or the text that ends a line) the escapes \\ \n \r \t \s (a space, needed in
// words only), \- (nothing: an empty word) and \xHH for any other byte. Plain text, even "<b>&",
// stands for itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bridgetest {

// Escapes text that ends a line: spaces stay as they are.
inline std::string EscapeText(std::string_view text, bool spaces = false) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case ' ':
      out += spaces ? "\\s" : " ";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += ch;
      }
    }
  }
  return out;
}

// Escapes one word: a space becomes \s as well, and an empty word is written \- so that it
// still counts as one.
inline std::string EscapeWord(std::string_view word) {
  return word.empty() ? std::string("\\-") : EscapeText(word, true);
}

// Undoes either escape. A backslash that starts no known escape stands for itself.
inline std::string Unescape(std::string_view text) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char e = text[i + 1];
    switch (e) {
    case '\\':
      out += '\\';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 's':
      out += ' ';
      break;
    case '-':
      break;
    case 'x':
      if (i + 3 < text.size() && hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0) {
        out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
        i += 2;
        break;
      }
      [[fallthrough]];
    default:
      out += c;
      continue; // the next character is read as itself
    }
    ++i;
  }
  return out;
}

// Splits a line into at most maxWords words; the last one keeps the rest of the line, spaces
// and all. Nothing is unescaped here.
inline std::vector<std::string> SplitWords(std::string_view line, std::size_t maxWords = 0) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    if (maxWords && words.size() + 1 == maxWords) {
      words.emplace_back(line.substr(pos));
      break;
    }
    std::size_t space = line.find(' ', pos);
    if (space == std::string_view::npos) space = line.size();
    if (space > pos) words.emplace_back(line.substr(pos, space - pos));
    pos = space + 1;
  }
  return words;
}

} // namespace bridgetest
