// The platform-independent half of TempFolder: its removal.
#include "Native.h"

#include <testsupport/TempFolder.h>

#include <filesystem>
#include <system_error>

namespace testsupport {

TempFolder::TempFolder(const std::string &prefix) : path_(native::MakeTempFolder(prefix)) {}

TempFolder::~TempFolder() {
  namespace fs = std::filesystem;
  std::error_code failed;
  if (fs::remove_all(path_, failed) != static_cast<std::uintmax_t>(-1) && !failed) return;
  // A test may have left a folder inside that its owner cannot write or enter, or (on Windows)
  // a read-only file: open everything up, without following links out of the tree, and try
  // again.
  native::OpenToOwner(path_);
  std::error_code ignored;
  for (fs::recursive_directory_iterator it(path_, ignored), end; !ignored && it != end;
       it.increment(ignored))
    if (!it->is_symlink(ignored)) native::OpenToOwner(it->path().string());
  fs::remove_all(path_, ignored);
}

std::string TempFolder::File(const std::string &name) const {
  return path_ + native::Separator + name;
}

} // namespace testsupport
