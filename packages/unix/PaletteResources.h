// The package's resources where packages are ELF libraries, which have no resource section:
// the palette picture of TTalvane (TTALVANE.bmp), compiled into the package and listed in its
// information table.
#pragma once

#include <vcl/PackageInfo.h>

#include <cstddef>
#include <iterator>

extern const unsigned char PaletteBitmap[];
extern const std::size_t PaletteBitmapSize;

inline const TPackageResource PaletteResources[] = {
    {"BITMAP", "TTALVANE", PaletteBitmap, PaletteBitmapSize},
};
inline const TPackageResource *const PackageResources = PaletteResources;
inline constexpr std::size_t PackageResourceCount = std::size(PaletteResources);
