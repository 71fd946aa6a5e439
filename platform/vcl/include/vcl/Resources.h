// Resources of a loaded package, found by type and name as Windows finds them: without
// regard to case.
#pragma once

#include <vcl/Export.h>
#include <vcl/SysUtils.h>

#include <span>

class TPackage;

// The bytes of the resource, or an empty span when the package has none by that name.
VCL_API std::span<const unsigned char> FindResource(const TPackage &Package, const String &Type,
                                                    const String &Name);
