// The modules registered with the framework: the package libraries whose load entry has run
// and whose unload entry has not yet.
#pragma once

#include <vcl/Export.h>
#include <vcl/PackageInfo.h>

VCL_API void RegisterModule(const TPackageInfoTable *module);
VCL_API void UnregisterModule(const TPackageInfoTable *module);
VCL_API bool IsModuleRegistered(const TPackageInfoTable *module);
