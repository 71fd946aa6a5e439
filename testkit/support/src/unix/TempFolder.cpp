// Temporary folders on Linux: mkdtemp under /tmp, which makes them 0700.
#include "../Native.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>

namespace testsupport::native {

const char Separator = '/';

std::string MakeTempFolder(const std::string &prefix) {
  // Not $TMPDIR: a test puts sockets here, and their paths must stay short.
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a folder " + pattern + ": " + std::strerror(errno));
  return pattern;
}

// Only folders: a file is removed by writing its folder, whatever its own mode.
void OpenToOwner(const std::string &path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
}

} // namespace testsupport::native
