// The package whose units are registering their classes right now, so that registrations
// can be withdrawn when the package is unloaded. Null outside a package's Register.
#pragma once

class TPackage;

TPackage *&RegisteringPackage();

// Sets the registering package for the lifetime of the scope.
class TRegisteringScope {
public:
  explicit TRegisteringScope(TPackage *package) : previous_(RegisteringPackage()) {
    RegisteringPackage() = package;
  }
  ~TRegisteringScope() { RegisteringPackage() = previous_; }
  TRegisteringScope(const TRegisteringScope &) = delete;
  TRegisteringScope &operator=(const TRegisteringScope &) = delete;

private:
  TPackage *previous_;
};
