/*
 * Keeps the information tables of registered modules in one list, compared by address. Registering
 * a table twice leaves one entry; withdrawing an unknown one does nothing.
 */
#include <vcl/Modules.h>

#include <algorithm>
#include <vector>

namespace {
std::vector<const TPackageInfoTable *> &Modules() {
  static std::vector<const TPackageInfoTable *> modules;
  return modules;
}
} // namespace

void RegisterModule(const TPackageInfoTable *module) {
  if (!IsModuleRegistered(module)) Modules().push_back(module);
}

void UnregisterModule(const TPackageInfoTable *module) {
  std::erase(Modules(), module);
}

bool IsModuleRegistered(const TPackageInfoTable *module) {
  return std::find(Modules().begin(), Modules().end(), module) != Modules().end();
}
