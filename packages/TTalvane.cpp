// The package TTalvane: the design-time edition of the component for the older run time,
// vcl30.
#include "PaletteBitmap.h"
#include "Talvane.h"

#include <vcl/Modules.h>
#include <vcl/PackageInfo.h>

static_assert(VCL_GENERATION == 30, "TTalvane is built for vcl30");

namespace {
const char *const Requires[] = {"vcl30"};

const TPackageUnit Contains[] = {
    {"TTalvane", nullptr},
    {"Talvane", &Register},
};

const TPackageResource Resources[] = {
    {"BITMAP", "TTALVANE", PaletteBitmap, PaletteBitmapSize},
};

const TPackageInfoTable Info = {
    PackageInfoMagic,    PackageInfoFormat, "TTalvane",          "TTalvane",
    poDesignTime,        Requires,          std::size(Requires), Contains,
    std::size(Contains), nullptr,           Resources,           std::size(Resources),
};
} // namespace

VCL_PACKAGE(Info)
VCL_PACKAGE_UNIT(TTalvane)
VCL_PACKAGE_UNIT(Talvane)
