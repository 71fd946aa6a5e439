// What each package library exports and imports, as the system's loader sees it.
#include "LibrarySymbols.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Checks the symbol tables of both edition libraries without going through the package loader.
// Each test runs once per entry of Libraries, reads that library's tables anew through
// ReadLibrarySymbols and stops if an error is reported, because empty sets would let the checks
// for absent names pass. The names carry no argument lists, so overloads of one method count as a
// single name.
const char *const Exported[] = {
    // What the loader needs.
    "VclPackageInfo", "VclPackageLoad", "VclPackageUnload",
    // The public routines and methods of the unit Talvane.
    "Register", "AppBarStateChange", "TUserData::setInfo", "TGroupData::setInfo",
    "TGroupData::~TGroupData", "TTalvane::TTalvane", "TTalvane::~TTalvane",
    "TTalvane::GetDockingState", "TTalvane::GetFirewallSettings", "TTalvane::GetFullOwnerData",
    "TTalvane::GetFullUserData", "TTalvane::GetOnlineListDetails",
    "TTalvane::GetOnlineListPlacement", "TTalvane::RegisterNotify", "TTalvane::UnRegisterNotify",
    "TTalvane::SendFile", "TTalvane::GetVersion", "TTalvane::GetWindowHandle",
    "TTalvane::GetOnlineListType", "TTalvane::GetGroupOnlineListDetails", "TTalvane::SetOwnerState",
    "TTalvane::SetOwnerPhoneState", "TTalvane::SendMessage", "TTalvane::SendURL",
    "TTalvane::SendExternal", "TTalvane::PublishedEvents", "TTalvaneClass", "typeinfo for TTalvane",
    "typeinfo for EThereCanBeOnlyOne", "vtable for TTalvane"};

// Each name is tested both ways, present among the imports and absent from the exports.
const char *const Imported[] = {"ICQAPICall_GetVersion",       "ICQAPICall_RegisterNotify",
                                "ICQAPICall_UnRegisterNotify", "ICQAPIUtil_SetUserNotificationFunc",
                                "ICQAPIUtil_FreeUser",         "ICQAPICall_SendMessage"};

// PackageUnit is the unit named after the package itself; the other four units are the same in
// both editions.
struct TLibrary {
  const char *Name;
  const char *Path;
  const char *PackageUnit;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; otherwise it
// would dump the struct's raw bytes.
void PrintTo(const TLibrary &library, std::ostream *out) {
  *out << library.Name;
}

class PackageExports : public ::testing::TestWithParam<TLibrary> {};

TEST_P(PackageExports, ExportsTheLoaderEntriesAndTheUnitTalvane) {
  const LibrarySymbols symbols = ReadLibrarySymbols(GetParam().Path);
  ASSERT_EQ(symbols.error, "");
  const std::set<std::string> &defined = symbols.exported;
  for (const char *name : Exported)
    EXPECT_TRUE(defined.count(name)) << name;
  // Five units with two suffixes give ten names per library, for example Lumenfold_Initialization
  // and Lumenfold_Finalization.
  for (const std::string unit :
       {GetParam().PackageUnit, "ICQAPIData", "ICQAPICalls", "ICQAPINotifications", "Talvane"})
    for (const char *suffix : {"_Initialization", "_Finalization"})
      EXPECT_TRUE(defined.count(unit + suffix)) << unit + suffix;
  // The palette picture's bytes are the package's own.
  EXPECT_FALSE(defined.count("PaletteBitmap"));
}

TEST_P(PackageExports, ImportsTheClientApiRatherThanDefiningIt) {
  const LibrarySymbols symbols = ReadLibrarySymbols(GetParam().Path);
  ASSERT_EQ(symbols.error, "");
  for (const char *name : Imported) {
    EXPECT_TRUE(symbols.imported.count(name)) << name;
    EXPECT_FALSE(symbols.exported.count(name)) << name;
  }
}

const TLibrary Libraries[] = {
    {"Lumenfold", LUMENFOLD_PACKAGE, "Lumenfold"},
    {"TTalvane", TTALVANE_PACKAGE, "TTalvane"},
};

// The name becomes the suffix of the test's name, so it must be unique and hold only characters
// that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Editions, PackageExports, ::testing::ValuesIn(Libraries),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
