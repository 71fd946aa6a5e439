#include <vcl/Modules.h>

#include <algorithm>
#include <vector>

namespace {
std::vector<const TPackageInfoTable *> &Modules() {
  static std::vector<const TPackageInfoTable *> modules;
  return modules;
}
} // namespace

void RegisterModule(const TPackageInfoTable *Module) {
  if (!IsModuleRegistered(Module)) Modules().push_back(Module);
}

void UnregisterModule(const TPackageInfoTable *Module) {
  std::erase(Modules(), Module);
}

bool IsModuleRegistered(const TPackageInfoTable *Module) {
  return std::find(Modules().begin(), Modules().end(), Module) != Modules().end();
}
