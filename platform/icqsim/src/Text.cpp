#include "Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace icqsim {

std::string Quote(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool ParseInteger(const std::string &text, long long &value) {
  if (text.empty()) return false;
  // Leading zeros stay decimal; only 0x switches to hexadecimal.
  std::size_t sign = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool hex = text.size() > sign + 2 && text[sign] == '0' && (text[sign + 1] | 0x20) == 'x';
  errno = 0;
  char *end = nullptr;
  value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  return errno == 0 && end && *end == '\0' && end != text.c_str();
}

std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t')
      ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

void Say(const std::string &line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

} // namespace icqsim
