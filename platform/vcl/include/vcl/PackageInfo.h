// The information table that every package library exports, and the macros with which a
// package defines its exported entries. The loader reads the table before it runs any of the
// package's own code, so the table is plain constant data.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t PackageInfoMagic = 0x4b50464c; // "LFPK" in memory order
inline constexpr std::uint32_t PackageInfoFormat = 1;

enum TPackageOption : std::uint32_t {
  poNeverBuild = 1u << 0, // the designer never rebuilds the package
  poDesignTime = 1u << 1, // the designer may install it
  poRunTime = 1u << 2,    // applications may load it at run time
};

// A unit that the package contains. Its initialization and finalization entries are exported
// under the names "<Name>_Initialization" and "<Name>_Finalization".
struct TPackageUnit {
  const char *Name;
  void (*Register)(); // the unit's Register routine; null when the unit registers nothing
};

struct TVersionText {
  const char *Key;
  const char *Value;
};

// The version block as Windows keeps it in a version resource.
struct TPackageVersion {
  std::uint16_t FileVersion[4];
  std::uint16_t ProductVersion[4];
  std::uint16_t Language; // 0x0409 is U.S. English
  std::uint16_t CodePage; // 1252 is Western European (Windows)
  const TVersionText *Texts;
  std::size_t TextCount;
};

// A resource found by type and name, as in a Windows resource section.
struct TPackageResource {
  const char *Type; // "BITMAP"
  const char *Name; // "TTALVANE"
  const unsigned char *Data;
  std::size_t Size;
};

struct TPackageInfoTable {
  std::uint32_t Magic;
  std::uint32_t Format;
  const char *Name;
  const char *Description;
  std::uint32_t Options; // TPackageOption flags
  const char *const *Requires;
  std::size_t RequiresCount;
  const TPackageUnit *Contains; // the package unit first, then the contained units in order
  std::size_t ContainsCount;
  const TPackageVersion *Version; // null when the package has no version block
  const TPackageResource *Resources;
  std::size_t ResourceCount;
};

using TPackageInfoEntry = const TPackageInfoTable *(*)();
using TPackageEntry = void (*)();

inline constexpr const char *PackageInfoEntryName = "VclPackageInfo";
inline constexpr const char *PackageLoadEntryName = "VclPackageLoad";
inline constexpr const char *PackageUnloadEntryName = "VclPackageUnload";
inline constexpr const char *UnitInitializationSuffix = "_Initialization";
inline constexpr const char *UnitFinalizationSuffix = "_Finalization";

#if defined(_WIN32)
#define VCL_PACKAGE_EXPORT extern "C" __declspec(dllexport)
#else
#define VCL_PACKAGE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Exports the package's information table and its load and unload entries, which register
// the module with the framework and withdraw it again (see vcl/Modules.h, which the package
// source includes).
#define VCL_PACKAGE(table)                                                                         \
  VCL_PACKAGE_EXPORT const TPackageInfoTable *VclPackageInfo() {                                   \
    return &(table);                                                                               \
  }                                                                                                \
  VCL_PACKAGE_EXPORT void VclPackageLoad() {                                                       \
    RegisterModule(&(table));                                                                      \
  }                                                                                                \
  VCL_PACKAGE_EXPORT void VclPackageUnload() {                                                     \
    UnregisterModule(&(table));                                                                    \
  }

// Exports the initialization and finalization entries of a unit that has no code of its own
// in them; the loader runs every contained unit alike.
#define VCL_PACKAGE_UNIT(unit)                                                                     \
  VCL_PACKAGE_EXPORT void unit##_Initialization() {}                                               \
  VCL_PACKAGE_EXPORT void unit##_Finalization() {}
