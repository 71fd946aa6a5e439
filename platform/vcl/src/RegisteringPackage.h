// The package whose units are registering their classes right now, so that registrations
// can be withdrawn when the package is unloaded. Null outside a package's Register.
#pragma once

class TPackage;

TPackage *&RegisteringPackage();

// Sets the registering package for the lifetime of the scope.
class RegisteringScope {
public:
  explicit RegisteringScope(TPackage *package) : previous_(RegisteringPackage()) {
    RegisteringPackage() = package;
  }
  ~RegisteringScope() { RegisteringPackage() = previous_; }
  RegisteringScope(const RegisteringScope &) = delete;
  RegisteringScope &operator=(const RegisteringScope &) = delete;

private:
  TPackage *previous_;
};
