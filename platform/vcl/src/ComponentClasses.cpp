#include "RegisteringPackage.h"

#include <vcl/ComponentClasses.h>

#include <algorithm>
#include <strings.h>

namespace {
struct TClassEntry {
  const TComponentClass *Class;
  TPackage *Package;
};

std::vector<TClassEntry> &Classes() {
  static std::vector<TClassEntry> classes;
  return classes;
}

bool SameName(const char *a, const char *b) {
  return strcasecmp(a, b) == 0;
}

TClassEntry *FindEntry(const char *name) {
  for (TClassEntry &entry : Classes())
    if (SameName(entry.Class->ClassName, name)) return &entry;
  return nullptr;
}
} // namespace

TPackage *&RegisteringPackage() {
  static TPackage *package = nullptr;
  return package;
}

void RegisterComponentClass(const TComponentClass *Class) {
  if (TClassEntry *existing = FindEntry(Class->ClassName)) {
    if (existing->Class == Class) return;
    throw Exception(String("A component class named ") + Class->ClassName +
                    " is already registered");
  }
  Classes().push_back({Class, RegisteringPackage()});
}

const TComponentClass *FindComponentClass(const String &ClassName) {
  TClassEntry *entry = FindEntry(ClassName.c_str());
  return entry ? entry->Class : nullptr;
}

TPackage *ComponentClassPackage(const TComponentClass *Class) {
  for (const TClassEntry &entry : Classes())
    if (entry.Class == Class) return entry.Package;
  return nullptr;
}

std::vector<const TComponentClass *> RegisteredComponentClasses() {
  std::vector<const TComponentClass *> result;
  for (const TClassEntry &entry : Classes())
    result.push_back(entry.Class);
  return result;
}

void UnregisterPackageClasses(const TPackage *Package) {
  std::erase_if(Classes(),
                [Package](const TClassEntry &entry) { return entry.Package == Package; });
}
