/*
 * Resolves the /proc/self/exe link to the running program's path, or returns an empty path on
 * error.
 */
#include "../ExecutablePath.h"

#include <system_error>

std::filesystem::path vcl::detail::ExecutablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}
