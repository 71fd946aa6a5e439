// The package loader. A package is a shared library that exports an information table, load
// and unload entries and an initialization and finalization entry for each unit it contains.
// Loading checks that the package was built for this run time, runs the load entry, the
// units' initialization in order and each unit's Register; unloading reverses all of it.
// Packages are loaded and unloaded on one thread, the designer's or the application's.
#pragma once

#include <vcl/Export.h>
#include <vcl/PackageInfo.h>
#include <vcl/SysUtils.h>

#include <vector>

class VCL_API EPackageError : public Exception {
public:
  using Exception::Exception;
};

class VCL_API TPackage {
public:
  TPackage(const TPackage &) = delete;
  TPackage &operator=(const TPackage &) = delete;
  ~TPackage() = default;

  // The absolute path from which the package was loaded.
  const String &FileName() const { return fileName_; }
  const TPackageInfoTable &Info() const { return *info_; }
  String Name() const { return info_->Name; }

  // The address of a symbol that the library exports, or null.
  void *Symbol(const String &Name) const;

private:
  friend TPackage *LoadPackage(const String &);
  friend void UnloadPackage(TPackage *);

  TPackage(String fileName, void *handle, const TPackageInfoTable *info)
      : fileName_(std::move(fileName)), handle_(handle), info_(info) {}

  String fileName_;
  void *handle_;
  const TPackageInfoTable *info_;
  TPackageEntry load_ = nullptr;
  TPackageEntry unload_ = nullptr;
  // The contained units' finalization entries, in the order of the units.
  std::vector<TPackageEntry> finalizations_;
};

// The name of this generation's run-time package ("vcl40" or "vcl30"), which every package
// loaded into it must name as its requirement.
VCL_API const char *RunTimePackageName();

// The file extension of this generation's packages, with its dot.
VCL_API const char *PackageFileExtension();

// Raises EPackageError, with the library closed again and nothing registered, for a file that
// is not a package, a package of another run time, one already loaded or one whose load
// entry, initialization or registration fails.
VCL_API TPackage *LoadPackage(const String &FileName);

// Takes the package's classes off the palette and out of the class registry, runs the
// units' finalization in reverse order and the unload entry, then closes the library. The
// components of its classes must be gone by then.
VCL_API void UnloadPackage(TPackage *Package);

// The loaded packages in load order.
VCL_API std::vector<TPackage *> LoadedPackages();

// A loaded package by its name (without regard to case), or null.
VCL_API TPackage *FindPackage(const String &Name);
