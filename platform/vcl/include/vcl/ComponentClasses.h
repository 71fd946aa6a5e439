// The component class registry: what a designer needs to create a component by its class
// name and to list its published events, and which package registered each class.
#pragma once

#include <vcl/Export.h>
#include <vcl/PublishedEvents.h>
#include <vcl/SysUtils.h>

#include <vector>

class TComponent;
class TPackage;

struct TComponentClass {
  const char *ClassName;
  // Creates a component of the class owned by AOwner; an exception from the constructor
  // passes through.
  TComponent *(*Create)(TComponent *AOwner);
  TEventInfoList (*PublishedEvents)();
};

// Registers a class on behalf of the package being loaded, if any. Registering the same
// class again does nothing; another class with the same name raises Exception.
VCL_API void RegisterComponentClass(const TComponentClass *componentClass);

// The class registered under a name (compared without regard to case), or null.
VCL_API const TComponentClass *FindComponentClass(const String &name);

// The package that registered a class, or null for a class that the program registered.
VCL_API TPackage *ComponentClassPackage(const TComponentClass *componentClass);

VCL_API std::vector<const TComponentClass *> RegisteredComponentClasses();

// Forgets every class that a package registered.
VCL_API void UnregisterPackageClasses(const TPackage *package);
