// The component palette: pages in the order in which they were first registered, each with
// its component classes in registration order.
#pragma once

#include <vcl/ComponentClasses.h>
#include <vcl/Export.h>
#include <vcl/SysUtils.h>

#include <initializer_list>
#include <vector>

struct TPalettePage {
  String Name;
  std::vector<const TComponentClass *> Classes;
};

// Puts the classes on the page, creating it after the existing pages, and registers each in
// the component class registry. A class already on the page stays where it is.
VCL_API void RegisterComponents(const String &Page,
                                std::initializer_list<const TComponentClass *> Classes);

VCL_API std::vector<TPalettePage> PalettePages();

// Takes off the palette every class that a package registered; a page left empty goes too.
VCL_API void RemovePackageFromPalette(const TPackage *package);
