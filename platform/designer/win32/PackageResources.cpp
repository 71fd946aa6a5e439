#include "../PackageResources.h"

#include "../Bitmap.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

// The module of the loaded package: the one that holds its information entry. The package
// keeps it loaded, so no reference is taken here.
HMODULE ModuleOf(const TPackage &package) {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCSTR>(package.Symbol(PackageInfoEntryName)), &module);
  return module;
}

// A resource's name as text: a string, or a number as "#N".
String ResourceName(LPCSTR name) {
  if (!IS_INTRESOURCE(name)) return name;
  return "#" + std::to_string(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(name)));
}

const LPCSTR BitmapType = MAKEINTRESOURCEA(2); // RT_BITMAP

BOOL CALLBACK AddBitmap(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param) {
  auto &resources = *reinterpret_cast<std::vector<PackageResource> *>(param);
  HRSRC found = FindResourceA(module, name, type);
  resources.push_back({"BITMAP", ResourceName(name), found ? SizeofResource(module, found) : 0});
  return TRUE;
}

} // namespace

std::vector<PackageResource> ListPackageResources(const TPackage &package) {
  std::vector<PackageResource> resources;
  if (HMODULE module = ModuleOf(package))
    EnumResourceNamesA(module, BitmapType, &AddBitmap, reinterpret_cast<LONG_PTR>(&resources));
  return resources;
}

// The resource section keeps a bitmap without its file header, which is put back here.
std::vector<unsigned char> PackageBitmapFile(const TPackage &package, const String &name) {
  HMODULE module = ModuleOf(package);
  if (!module) return {};
  HRSRC found = FindResourceA(module, name.c_str(), BitmapType);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void *bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return {};
  const auto *first = static_cast<const unsigned char *>(bytes);
  return picture::BitmapFile({first, SizeofResource(module, found)});
}
