// The resources of an installed package as the designer reads them. Where packages are ELF
// libraries they come from the package's information table (unix/); on Windows from the
// module's own resource section, through FindResource and LoadResource (win32/). CMake builds
// the one for the target.
#pragma once

#include <vcl/Packages.h>

#include <cstddef>
#include <vector>

struct PackageResource {
  String type; // "BITMAP"
  String name; // "TTALVANE"
  std::size_t size;
};

// The pictures among them: the information table's resources, which are bitmaps, or the
// BITMAP resources of the module (not its version block, which "info" shows from the table).
std::vector<PackageResource> ListPackageResources(const TPackage &package);

// The bitmap resource of that name (without regard to case) as the bytes of a BMP file, or
// nothing when the package has none.
std::vector<unsigned char> PackageBitmapFile(const TPackage &package, const String &name);
