#include "SameText.h"

#include <vcl/Packages.h>
#include <vcl/Resources.h>

std::span<const unsigned char> FindResource(const TPackage &Package, const String &Type,
                                            const String &Name) {
  const TPackageInfoTable &info = Package.Info();
  for (std::size_t i = 0; i < info.ResourceCount; ++i) {
    const TPackageResource &resource = info.Resources[i];
    if (vcl::detail::SameText(resource.Type, Type.c_str()) &&
        vcl::detail::SameText(resource.Name, Name.c_str()))
      return {resource.Data, resource.Size};
  }
  return {};
}
