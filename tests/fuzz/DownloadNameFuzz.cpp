// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as the name a peer offers a file under: the name the bridge gives it is one path
// component in the download folder, never empty, hidden or longer than 200 bytes, free of
// control characters, and carried unchanged by the API's code page.
// It links the bridge's code, which links libpurple: GPL, as the bridge is.
#include "FuzzTarget.h"

#include "DownloadName.h"
#include "Text.h"

#include <cstring>
#include <string>

namespace {

// An empty folder of the process's own: nothing in it is taken, so no " (n)" is added.
const std::string &Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/icqbridge-fuzz-XXXXXX";
    const char *made = ::mkdtemp(pattern);
    if (!made) std::abort();
    return std::string(made);
  }();
  return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string offered(reinterpret_cast<const char *>(data), size);
  const std::string name = icqbridge::DownloadName(Folder(), offered);
  FUZZ_CHECK(!name.empty() && name.size() <= 200);
  FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
  FUZZ_CHECK(name.front() != '.' && name.front() != ' ');
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK(b >= 0x20 && b != 0x7F && c != ':' && c != '*' && c != '?');
  }
  FUZZ_CHECK(icqbridge::FromCodePage(icqbridge::ToCodePage(name)) == name);
  // A kept extension is the offered one's.
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && offered.size() > 200 && name.size() - dot <= 16) {
    const std::string extension = name.substr(dot);
    FUZZ_CHECK(icqbridge::DownloadName(Folder(), "x" + extension) == "x" + extension);
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const std::string texts[] = {
      "report.pdf",
      "../../etc/passwd",
      "..\\..\\windows\\win.ini",
      "/absolute/path.txt",
      "..",
      "",
      "...hidden",
      "tab\tand\nnewline",
      "caf\xc3\xa9.txt",
      "\xe4\xb8\xad.txt",
      "dir/",
      std::string(250, 'n') + ".tar.gz",
      std::string(198, 'a') + "\xc3\xa9\xc3\xa9.txt",
      "a." + std::string(300, 'e'),
      "C:*?.exe",
  };
  std::vector<std::vector<uint8_t>> seeds;
  for (const std::string &text : texts)
    seeds.emplace_back(text.begin(), text.end());
  return seeds;
}
