// Temporary folders on Windows: a new name under the user's temporary folder, which only the
// user can reach.
#include "../Native.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include <windows.h>

namespace testsupport::native {

const char Separator = '\\';

std::string MakeTempFolder(const std::string &prefix) {
  namespace fs = std::filesystem;
  std::error_code failed;
  const fs::path base = fs::temp_directory_path(failed);
  if (failed) throw std::runtime_error("no temporary folder: " + failed.message());
  std::random_device seed;
  std::mt19937_64 random(seed() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                         ::GetTickCount64());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    const fs::path path = base / (prefix + "-" + suffix);
    if (fs::create_directory(path, failed)) return path.string();
    if (failed && failed != std::errc::file_exists)
      throw std::runtime_error("cannot make a folder " + path.string() + ": " + failed.message());
  }
  throw std::runtime_error("cannot find a free name for a folder in " + base.string());
}

// A read-only file, or folder, cannot be deleted on Windows.
void OpenToOwner(const std::string &path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    ::SetFileAttributesA(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

} // namespace testsupport::native
