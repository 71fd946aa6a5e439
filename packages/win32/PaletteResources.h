// The package's resources on Windows: the palette picture is in the DLL's resource section
// (the package's .rc file), where FindResource finds it, so the information table lists none.
#pragma once

#include <vcl/PackageInfo.h>

#include <cstddef>

inline constexpr const TPackageResource *PackageResources = nullptr;
inline constexpr std::size_t PackageResourceCount = 0;
