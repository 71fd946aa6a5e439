// The names a library exports and imports, as the system's loader sees them, demangled and
// without argument lists: through nm on ELF libraries (unix/), from the export and import
// tables of the PE image on Windows (win32/).
#pragma once

#include <set>
#include <string>

struct LibrarySymbols {
  std::set<std::string> exported;
  std::set<std::string> imported;
  std::string error; // why the tables could not be read; empty when they were
};

LibrarySymbols ReadLibrarySymbols(const std::string &library);
