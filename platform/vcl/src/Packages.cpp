#include "RegisteringPackage.h"
#include "SameText.h"
#include "SharedLibrary.h"

#include <vcl/ComponentClasses.h>
#include <vcl/Modules.h>
#include <vcl/Packages.h>
#include <vcl/Palette.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#ifndef VCL_PACKAGE_EXTENSION
#error "VCL_PACKAGE_EXTENSION must be defined by the build"
#endif

namespace {

std::vector<TPackage *> &Packages() {
  static std::vector<TPackage *> packages;
  return packages;
}

String Quoted(const String &text) {
  return "'" + text + "'";
}

// Closes the library unless released; a refused package leaves nothing open behind it.
class LibraryGuard {
public:
  explicit LibraryGuard(void *handle) : handle_(handle) {}
  ~LibraryGuard() {
    if (handle_) vcl::detail::CloseSharedLibrary(handle_);
  }
  LibraryGuard(const LibraryGuard &) = delete;
  LibraryGuard &operator=(const LibraryGuard &) = delete;
  // Hands the handle over and leaves null, so the destructor then closes nothing.
  void *Release() { return std::exchange(handle_, nullptr); }

private:
  void *handle_;
};

void CheckIsSharedLibrary(const String &fileName) {
  // With an error code the test returns false instead of raising a filesystem exception, so
  // callers see EPackageError; a directory is refused here too.
  std::error_code error;
  if (!std::filesystem::is_regular_file(fileName, error))
    throw EPackageError("Package file " + Quoted(fileName) + " does not exist");
  if (!vcl::detail::IsSharedLibraryFile(fileName))
    throw EPackageError(Quoted(fileName) + " is not a package: it is not a shared library");
}

void *Lookup(void *handle, const String &name) {
  return vcl::detail::SharedLibrarySymbol(handle, name);
}

template <typename Entry> Entry LookupEntry(void *handle, const String &name) {
  return reinterpret_cast<Entry>(Lookup(handle, name));
}

// Every requirement must match exactly, case included: under vcl40 a package that names vcl30, or
// names another package beside vcl40, is refused.
void RequireThisRunTime(const String &fileName, const TPackageInfoTable &info) {
  for (std::size_t i = 0; i < info.RequiresCount; ++i) {
    const char *required = info.Requires[i];
    if (std::strcmp(required, RunTimePackageName()) != 0)
      throw EPackageError("Cannot load package " + String(info.Name) + " from " + Quoted(fileName) +
                          ": it requires the run-time package " + required +
                          ", but this run time is " + RunTimePackageName());
  }
}

// Withdraws what the package registered, then runs the finalization of the first `initialized`
// units, last first.
void RunFinalization(TPackage *package, const std::vector<TPackageEntry> &finalizations,
                     std::size_t initialized) {
  // The palette and the registry hold pointers to class descriptors, so these go before the units
  // are finalized and the library closes.
  RemovePackageFromPalette(package);
  UnregisterPackageClasses(package);
  // With initialized at 2, this runs entry 1 and then entry 0; at 0 it runs none.
  while (initialized > 0)
    finalizations[--initialized]();
}

} // namespace

void *TPackage::Symbol(const String &Name) const {
  return Lookup(handle_, Name);
}

const char *RunTimePackageName() {
  // Static, so that the returned pointer stays valid; generation 40 gives "vcl40".
  static const String name = "vcl" + IntToStr(VCL_GENERATION);
  return name.c_str();
}

const char *PackageFileExtension() {
  return VCL_PACKAGE_EXTENSION;
}

TPackage *LoadPackage(const String &FileName) {
  // Made absolute first, so that FileName() and the messages do not depend on a later change of
  // directory: "lib/../a" under /app becomes /app/a.
  const String path = std::filesystem::absolute(FileName).lexically_normal().string();
  CheckIsSharedLibrary(path);

  String openError;
  void *handle = vcl::detail::OpenSharedLibrary(path, openError);
  if (!handle) throw EPackageError("Cannot load package " + Quoted(path) + ": " + openError);
  // From here on every throw closes the library, until Release below.
  LibraryGuard guard(handle);

  auto infoEntry = LookupEntry<TPackageInfoEntry>(handle, PackageInfoEntryName);
  if (!infoEntry)
    throw EPackageError(Quoted(path) +
                        " is not a package: it exports no package information table");
  const TPackageInfoTable *info = infoEntry();
  // Magic and Format are tested before other fields are read, because the rest of the layout is
  // known only for this format.
  if (!info || info->Magic != PackageInfoMagic || info->Format != PackageInfoFormat)
    throw EPackageError(Quoted(path) +
                        " is not a package: its information table is not in a known format");

  RequireThisRunTime(path, *info);
  if (TPackage *existing = FindPackage(info->Name))
    throw EPackageError("Package " + String(info->Name) + " is already installed (from " +
                        Quoted(existing->FileName()) + ")");

  // Declared after the guard, so on failure the package object is destroyed before the library
  // that its table lives in is closed.
  std::unique_ptr<TPackage> package(new TPackage(path, handle, info));
  auto missing = [&](const String &entry) {
    return EPackageError(Quoted(path) + " is not a valid package: it does not export the entry " +
                         entry);
  };
  package->load_ = LookupEntry<TPackageEntry>(handle, PackageLoadEntryName);
  if (!package->load_) throw missing(PackageLoadEntryName);
  package->unload_ = LookupEntry<TPackageEntry>(handle, PackageUnloadEntryName);
  if (!package->unload_) throw missing(PackageUnloadEntryName);
  // All entries are resolved before any of them runs, so a missing export needs no finalization.
  std::vector<TPackageEntry> initializations;
  for (std::size_t i = 0; i < info->ContainsCount; ++i) {
    const String unit = info->Contains[i].Name;
    auto initialization = LookupEntry<TPackageEntry>(handle, unit + UnitInitializationSuffix);
    auto finalization = LookupEntry<TPackageEntry>(handle, unit + UnitFinalizationSuffix);
    if (!initialization) throw missing(unit + UnitInitializationSuffix);
    if (!finalization) throw missing(unit + UnitFinalizationSuffix);
    initializations.push_back(initialization);
    package->finalizations_.push_back(finalization);
  }

  // Counts only the initializations that returned. If the third of four units throws, it stays 2,
  // and the units finalized are the second and then the first.
  std::size_t initialized = 0;
  try {
    package->load_();
    // The load entry returns nothing, so its effect is checked through the module list.
    if (!IsModuleRegistered(info)) throw Exception("its load entry did not register the module");
    for (TPackageEntry initialization : initializations) {
      initialization();
      ++initialized;
    }
    // Register routines run after all units are initialized. The scope lies inside the try block,
    // so it has ended before a handler starts the clean-up.
    RegisteringScope scope(package.get());
    for (std::size_t i = 0; i < info->ContainsCount; ++i)
      if (info->Contains[i].Register) info->Contains[i].Register();
  } catch (const Exception &error) {
    // The exception may be of a class that lives in the package, so take its message before
    // the library goes.
    RunFinalization(package.get(), package->finalizations_, initialized);
    package->unload_();
    throw EPackageError("Cannot load package " + String(info->Name) + " from " + Quoted(path) +
                        ": " + error.Message);
  } catch (...) {
    // Takes exceptions not derived from Exception, such as std::bad_alloc; the clean-up is the
    // same, but the message is a general one.
    RunFinalization(package.get(), package->finalizations_, initialized);
    package->unload_();
    throw EPackageError("Cannot load package " + String(info->Name) + " from " + Quoted(path) +
                        ": its initialization failed");
  }

  // The library now stays open until UnloadPackage closes it.
  guard.Release();
  Packages().push_back(package.get());
  return package.release();
}

void UnloadPackage(TPackage *Package) {
  // Compares addresses only, so a pointer not in the list, null included, is refused without being
  // dereferenced.
  auto found = std::find(Packages().begin(), Packages().end(), Package);
  if (found == Packages().end()) throw EPackageError("Package is not loaded");
  // Leaves the list first, so FindPackage no longer returns the package while its finalization
  // runs.
  Packages().erase(found);

  RunFinalization(Package, Package->finalizations_, Package->finalizations_.size());
  Package->unload_();
  // Closed only after the last call into the library. Info() refers to memory inside it, so
  // nothing may read the table from here on.
  vcl::detail::CloseSharedLibrary(Package->handle_);
  delete Package;
}

// Returns a copy, so a caller can unload packages while walking the result.
std::vector<TPackage *> LoadedPackages() {
  return Packages();
}

TPackage *FindPackage(const String &Name) {
  for (TPackage *package : Packages())
    if (vcl::detail::SameText(package->Info().Name, Name.c_str())) return package;
  return nullptr;
}
