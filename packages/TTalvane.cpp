// The package TTalvane: the design-time edition of the component for the older run time,
// vcl30.
#include "PaletteResources.h"
#include "Talvane.h"

#include <vcl/Modules.h>
#include <vcl/PackageInfo.h>

static_assert(VCL_GENERATION == 30, "TTalvane is built for vcl30");

namespace {
const char *const Requires[] = {"vcl30"};

// The units a unit uses come before it, so that initialization runs in that order.
const TPackageUnit Contains[] = {
    {"TTalvane", nullptr},    {"ICQAPIData", nullptr},
    {"ICQAPICalls", nullptr}, {"ICQAPINotifications", nullptr},
    {"Talvane", &Register},
};

const TPackageInfoTable Info = {
    PackageInfoMagic,    PackageInfoFormat, "TTalvane",          "TTalvane",
    poDesignTime,        Requires,          std::size(Requires), Contains,
    std::size(Contains), nullptr,           PackageResources,    PackageResourceCount,
};
} // namespace

VCL_PACKAGE(Info)
VCL_PACKAGE_UNIT(TTalvane)
VCL_PACKAGE_UNIT(ICQAPIData)
VCL_PACKAGE_UNIT(ICQAPICalls)
VCL_PACKAGE_UNIT(ICQAPINotifications)
VCL_PACKAGE_UNIT(Talvane)
