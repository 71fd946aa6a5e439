/*
 * Reads a package's resources from its information table, copying them into vectors that the
 * caller owns.
 */
#include "../PackageResources.h"

#include <vcl/Resources.h>

std::vector<PackageResource> ListPackageResources(const TPackage &package) {
  std::vector<PackageResource> resources;
  const TPackageInfoTable &info = package.Info();
  for (std::size_t i = 0; i < info.ResourceCount; ++i)
    resources.push_back({info.Resources[i].Type, info.Resources[i].Name, info.Resources[i].Size});
  return resources;
}

// The table keeps a bitmap as its file.
std::vector<unsigned char> PackageBitmapFile(const TPackage &package, const String &name) {
  // An empty span becomes an empty vector, which tells the caller that there is no such bitmap.
  const std::span<const unsigned char> bytes = FindResource(package, "BITMAP", name);
  return {bytes.begin(), bytes.end()};
}
