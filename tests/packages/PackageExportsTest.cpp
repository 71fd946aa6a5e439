// What each package library exports and imports, as the dynamic linker sees it.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// The symbol names of a library as nm lists them, demangled and without argument lists.
std::set<std::string> Symbols(const std::string &library, const char *which) {
  TChildResult r = RunChild("/usr/bin/nm", {"-D", "-C", which, library});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::set<std::string> names;
  std::istringstream in(r.Out);
  std::string line;
  // Each line is "VALUE TYPE NAME", with the value blank for an undefined symbol.
  const std::regex entry(R"(^[0-9a-fA-F ]*\s([A-Za-z])\s([^(]*))");
  std::smatch match;
  while (std::getline(in, line))
    if (std::regex_search(line, match, entry)) names.insert(match[2].str());
  return names;
}

const char *const Exported[] = {
    // What the loader needs.
    "VclPackageInfo", "VclPackageLoad", "VclPackageUnload", "Talvane_Initialization",
    "Talvane_Finalization",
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

const char *const Imported[] = {"ICQAPICall_GetVersion",       "ICQAPICall_RegisterNotify",
                                "ICQAPICall_UnRegisterNotify", "ICQAPIUtil_SetUserNotificationFunc",
                                "ICQAPIUtil_FreeUser",         "ICQAPICall_SendMessage"};

struct TLibrary {
  const char *Name;
  const char *Path;
  const char *PackageUnit;
};

void PrintTo(const TLibrary &library, std::ostream *out) {
  *out << library.Name;
}

class PackageExports : public ::testing::TestWithParam<TLibrary> {};

TEST_P(PackageExports, ExportsTheLoaderEntriesAndTheUnitTalvane) {
  const std::set<std::string> defined = Symbols(GetParam().Path, "--defined-only");
  for (const char *name : Exported)
    EXPECT_TRUE(defined.count(name)) << name;
  for (const char *suffix : {"_Initialization", "_Finalization"})
    EXPECT_TRUE(defined.count(GetParam().PackageUnit + std::string(suffix))) << suffix;
  // The palette picture's bytes are the package's own.
  EXPECT_FALSE(defined.count("PaletteBitmap"));
}

TEST_P(PackageExports, ImportsTheClientApiRatherThanDefiningIt) {
  const std::set<std::string> undefined = Symbols(GetParam().Path, "--undefined-only");
  const std::set<std::string> defined = Symbols(GetParam().Path, "--defined-only");
  for (const char *name : Imported) {
    EXPECT_TRUE(undefined.count(name)) << name;
    EXPECT_FALSE(defined.count(name)) << name;
  }
}

const TLibrary Libraries[] = {
    {"Lumenfold", LUMENFOLD_PACKAGE, "Lumenfold"},
    {"TTalvane", TTALVANE_PACKAGE, "TTalvane"},
};

INSTANTIATE_TEST_SUITE_P(Editions, PackageExports, ::testing::ValuesIn(Libraries),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
