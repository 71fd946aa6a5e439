/*
 * Looks up a resource by type and name in a package's table, ignoring letter case; the first match
 * wins, and no match gives an empty span.
 */
#include <vcl/Packages.h>
#include <vcl/Resources.h>

#include <strings.h>

std::span<const unsigned char> FindResource(const TPackage &Package, const String &Type,
                                            const String &Name) {
  const TPackageInfoTable &info = Package.Info();
  for (std::size_t i = 0; i < info.ResourceCount; ++i) {
    const TPackageResource &resource = info.Resources[i];
    if (strcasecmp(resource.Type, Type.c_str()) == 0 &&
        strcasecmp(resource.Name, Name.c_str()) == 0)
      return {resource.Data, resource.Size};
  }
  return {};
}
