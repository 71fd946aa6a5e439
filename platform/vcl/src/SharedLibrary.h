// The platform's shared libraries as the package loader sees them: unix/ holds the ELF and
// dlopen side, win32/ the PE and LoadLibrary side; CMake builds the one for the target.
#pragma once

#include <vcl/SysUtils.h>

namespace vcl::detail {

// Whether the file starts as this platform's shared libraries do. Looking at the bytes first
// gives a plain answer for a file that is no library at all, where the system loader's own
// message would describe its view of the file's contents.
bool IsSharedLibraryFile(const String &fileName);

// The opened library, or null with the system's reason in `error`.
void *OpenSharedLibrary(const String &fileName, String &error);

// The address of an exported symbol, or null.
void *SharedLibrarySymbol(void *handle, const String &name);

void CloseSharedLibrary(void *handle);

} // namespace vcl::detail
