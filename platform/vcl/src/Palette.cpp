/*
 * Keeps the component palette as one process-wide list of named pages, in the order the pages were
 * first used, each holding pairs of class and package in registration order. RegisterComponents
 * fills it, PalettePages copies it out without the packages, and RemovePackageFromPalette takes
 * out what a package added, going by the value RegisteringPackage() had at registration.
 */
#include "RegisteringPackage.h"

#include <vcl/Palette.h>

#include <algorithm>

namespace {
struct PaletteEntry {
  const TComponentClass *componentClass;
  TPackage *package;
};

struct PageEntries {
  String name;
  std::vector<PaletteEntry> entries;
};

std::vector<PageEntries> &Pages() {
  static std::vector<PageEntries> pages;
  return pages;
}

// The reference points into the vector, so it holds only until a page is added or erased.
PageEntries &PageNamed(const String &name) {
  for (PageEntries &page : Pages())
    if (page.name == name) return page;
  return Pages().emplace_back(PageEntries{name, {}});
}
} // namespace

void RegisterComponents(const String &Page,
                        std::initializer_list<const TComponentClass *> Classes) {
  // Register every class first, so that a refused one leaves the palette as it was.
  for (const TComponentClass *componentClass : Classes)
    RegisterComponentClass(componentClass);
  PageEntries &page = PageNamed(Page);
  for (const TComponentClass *componentClass : Classes) {
    bool present = std::any_of(page.entries.begin(), page.entries.end(),
                               [componentClass](const PaletteEntry &entry) {
                                 return entry.componentClass == componentClass;
                               });
    // A class already on this page keeps its first package, but it may also stand on other pages.
    if (!present) page.entries.push_back({componentClass, RegisteringPackage()});
  }
}

std::vector<TPalettePage> PalettePages() {
  std::vector<TPalettePage> result;
  for (const PageEntries &page : Pages()) {
    TPalettePage &out = result.emplace_back(TPalettePage{page.name, {}});
    for (const PaletteEntry &entry : page.entries)
      out.Classes.push_back(entry.componentClass);
  }
  return result;
}

void RemovePackageFromPalette(const TPackage *package) {
  for (PageEntries &page : Pages())
    std::erase_if(page.entries,
                  [package](const PaletteEntry &entry) { return entry.package == package; });
  // A page that lost its last entry goes too; registering under its name again puts it at the end.
  std::erase_if(Pages(), [](const PageEntries &page) { return page.entries.empty(); });
}
