/*
 * Asks Windows for the program's own path, returning an empty one on failure or truncation.
 */
#include "../ExecutablePath.h"

#include <string>

#include <windows.h>

std::filesystem::path vcl::detail::ExecutablePath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(std::string(path, length));
}
