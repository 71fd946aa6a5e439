/*
 * Implements the shared library functions on dlopen and its companions, plus a file check that
 * reads four bytes and loads nothing.
 */
#include "../SharedLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>

namespace vcl::detail {

bool IsSharedLibraryFile(const String &fileName) {
  std::ifstream file(fileName, std::ios::binary);
  char magic[4] = {};
  file.read(magic, sizeof(magic));
  // A missing or shorter file fails the count. The literal is split because the E would otherwise
  // join the hex escape.
  return file.gcount() == sizeof(magic) && std::memcmp(magic,
                                                       "\x7f"
                                                       "ELF",
                                                       4) == 0;
}

void *OpenSharedLibrary(const String &fileName, String &error) {
  // RTLD_NOW makes unresolved functions fail here, not at their first call.
  void *handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) error = dlerror();
  return handle;
}

void *SharedLibrarySymbol(void *handle, const String &name) {
  return dlsym(handle, name.c_str());
}

void CloseSharedLibrary(void *handle) {
  dlclose(handle);
}

} // namespace vcl::detail
