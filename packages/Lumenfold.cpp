// The package Lumenfold: the edition of the component for the newer run time, vcl40. It can
// be installed in the designer and loaded by applications built with run-time packages.
#include "PaletteResources.h"
#include "Talvane.h"

#include <vcl/Modules.h>
#include <vcl/PackageInfo.h>

static_assert(VCL_GENERATION == 40, "Lumenfold is built for vcl40");

namespace {
const char *const Requires[] = {"vcl40"};

// The units a unit uses come before it, so that initialization runs in that order.
const TPackageUnit Contains[] = {
    {"Lumenfold", nullptr},           {"ICQAPIData", nullptr}, {"ICQAPICalls", nullptr},
    {"ICQAPINotifications", nullptr}, {"Talvane", &Register},
};

const TVersionText VersionTexts[] = {
    {"CompanyName", ""},      {"FileDescription", ""}, {"FileVersion", "1.0.0.0"},
    {"InternalName", ""},     {"LegalCopyright", ""},  {"LegalTrademarks", ""},
    {"OriginalFilename", ""}, {"ProductName", ""},     {"ProductVersion", "1.0.0.0"},
    {"Comments", ""},
};

const TPackageVersion Version = {
    {1, 0, 0, 0}, {1, 0, 0, 0}, 0x0409, 1252, VersionTexts, std::size(VersionTexts),
};

const TPackageInfoTable Info = {
    PackageInfoMagic,
    PackageInfoFormat,
    "Lumenfold",
    "Lumenfold TTalvane",
    poNeverBuild | poDesignTime | poRunTime,
    Requires,
    std::size(Requires),
    Contains,
    std::size(Contains),
    &Version,
    PackageResources,
    PackageResourceCount,
};
} // namespace

VCL_PACKAGE(Info)
VCL_PACKAGE_UNIT(Lumenfold)
VCL_PACKAGE_UNIT(ICQAPIData)
VCL_PACKAGE_UNIT(ICQAPICalls)
VCL_PACKAGE_UNIT(ICQAPINotifications)
VCL_PACKAGE_UNIT(Talvane)
