#include "RegisteringPackage.h"
#include "SameText.h"

#include <vcl/ComponentClasses.h>

#include <algorithm>

namespace {
struct ClassEntry {
  const TComponentClass *componentClass;
  TPackage *package; // null for a class that the program registered
};

// Built on first use, so that registrations made during static initialization find it ready.
std::vector<ClassEntry> &Classes() {
  static std::vector<ClassEntry> classes;
  return classes;
}

ClassEntry *FindEntry(const char *name) {
  for (ClassEntry &entry : Classes())
    if (vcl::detail::SameText(entry.componentClass->ClassName, name)) return &entry;
  return nullptr;
}
} // namespace

TPackage *&RegisteringPackage() {
  static TPackage *package = nullptr;
  return package;
}

void RegisterComponentClass(const TComponentClass *componentClass) {
  // The same descriptor may come again and keeps its first package; a different one is refused
  // even if the names differ only in case, such as TEdit and TEDIT.
  if (ClassEntry *existing = FindEntry(componentClass->ClassName)) {
    if (existing->componentClass == componentClass) return;
    throw Exception(String("A component class named ") + componentClass->ClassName +
                    " is already registered");
  }
  Classes().push_back({componentClass, RegisteringPackage()});
}

const TComponentClass *FindComponentClass(const String &name) {
  ClassEntry *entry = FindEntry(name.c_str());
  return entry ? entry->componentClass : nullptr;
}

TPackage *ComponentClassPackage(const TComponentClass *componentClass) {
  for (const ClassEntry &entry : Classes())
    if (entry.componentClass == componentClass) return entry.package;
  return nullptr;
}

std::vector<const TComponentClass *> RegisteredComponentClasses() {
  std::vector<const TComponentClass *> result;
  for (const ClassEntry &entry : Classes())
    result.push_back(entry.componentClass);
  return result;
}

void UnregisterPackageClasses(const TPackage *package) {
  std::erase_if(Classes(), [package](const ClassEntry &entry) { return entry.package == package; });
}
