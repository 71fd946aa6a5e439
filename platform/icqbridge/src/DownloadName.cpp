// SPDX-License-Identifier: GPL-2.0-or-later
#include "DownloadName.h"

#include "Text.h"

#include <cstddef>
#include <sys/stat.h>

namespace icqbridge {

namespace {

// An incoming file's name is at most this long, an extension of at most kMaxKeptExtension
// bytes (with its dot) kept when it is cut.
constexpr std::size_t kMaxDownloadName = 200;
constexpr std::size_t kMaxKeptExtension = 16;

} // namespace

std::string DownloadName(const std::string &folder, const std::string &offered) {
  std::string name = offered;
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // Only what the API's code page can carry, so that the path it is told names this file.
  name = FromCodePage(ToCodePage(name));
  std::string clean;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    clean += b < 0x20 || b == 0x7F || c == '?' || c == ':' || c == '*' ? '_' : c;
  }
  const auto start = clean.find_first_not_of(". ");
  clean = start == std::string::npos ? "" : clean.substr(start);
  if (clean.empty()) clean = "file";
  const auto dot = clean.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? clean : clean.substr(0, dot);
  std::string extension = stem.size() == clean.size() ? "" : clean.substr(dot);
  if (clean.size() > kMaxDownloadName) {
    // The stem is cut and a short extension kept, so that the file still opens as its kind.
    if (extension.size() > kMaxKeptExtension) {
      stem = clean;
      extension.clear();
    }
    std::size_t cut = kMaxDownloadName - extension.size();
    // Not inside a character.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
      --cut;
    stem.resize(cut);
    clean = stem + extension;
  }
  std::string candidate = clean;
  std::string path;
  struct stat st;
  for (int n = 2;; ++n) {
    path.assign(folder).append("/").append(candidate);
    if (::lstat(path.c_str(), &st) != 0) break;
    candidate.assign(stem).append(" (").append(std::to_string(n)).append(")").append(extension);
  }
  return candidate;
}

} // namespace icqbridge
