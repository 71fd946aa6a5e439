#include "RegisteringPackage.h"

#include <vcl/Palette.h>

#include <algorithm>

namespace {
struct TPaletteEntry {
  const TComponentClass *Class;
  TPackage *Package;
};

struct TPageEntries {
  String Name;
  std::vector<TPaletteEntry> Entries;
};

std::vector<TPageEntries> &Pages() {
  static std::vector<TPageEntries> pages;
  return pages;
}

TPageEntries &PageNamed(const String &name) {
  for (TPageEntries &page : Pages())
    if (page.Name == name) return page;
  return Pages().emplace_back(TPageEntries{name, {}});
}
} // namespace

void RegisterComponents(const String &Page,
                        std::initializer_list<const TComponentClass *> Classes) {
  // Register every class first, so that a refused one leaves the palette as it was.
  for (const TComponentClass *Class : Classes)
    RegisterComponentClass(Class);
  TPageEntries &page = PageNamed(Page);
  for (const TComponentClass *Class : Classes) {
    bool present =
        std::any_of(page.Entries.begin(), page.Entries.end(),
                    [Class](const TPaletteEntry &entry) { return entry.Class == Class; });
    if (!present) page.Entries.push_back({Class, RegisteringPackage()});
  }
}

std::vector<TPalettePage> PalettePages() {
  std::vector<TPalettePage> result;
  for (const TPageEntries &page : Pages()) {
    TPalettePage &out = result.emplace_back(TPalettePage{page.Name, {}});
    for (const TPaletteEntry &entry : page.Entries)
      out.Classes.push_back(entry.Class);
  }
  return result;
}

void RemovePackageFromPalette(const TPackage *Package) {
  for (TPageEntries &page : Pages())
    std::erase_if(page.Entries,
                  [Package](const TPaletteEntry &entry) { return entry.Package == Package; });
  std::erase_if(Pages(), [](const TPageEntries &page) { return page.Entries.empty(); });
}
