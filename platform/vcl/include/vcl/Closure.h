// Events: a closure of a target object and one of its member functions, as the framework's
// "procedure of object". Empty by default; raising an empty one does nothing.
#pragma once

#include <cstring>
#include <type_traits>

template <typename... Args> class TClosure {
public:
  TClosure() = default;

  template <typename T>
  TClosure(T *target, void (T::*method)(Args...)) : target_(target), invoke_(&Invoke<T>) {
    static_assert(sizeof(method) <= sizeof(method_), "member function pointer too large");
    std::memcpy(method_, &method, sizeof(method));
  }

  explicit operator bool() const { return invoke_ != nullptr; }
  bool Assigned() const { return invoke_ != nullptr; }

  void operator()(Args... args) const {
    if (invoke_) invoke_(target_, method_, args...);
  }

  void *Target() const { return target_; }

  friend bool operator==(const TClosure &a, const TClosure &b) {
    return a.target_ == b.target_ && a.invoke_ == b.invoke_ &&
           std::memcmp(a.method_, b.method_, sizeof(a.method_)) == 0;
  }

private:
  struct Probe {
    void method();
  };
  using Invoker = void (*)(void *, const unsigned char *, Args...);

  template <typename T> static void Invoke(void *target, const unsigned char *raw, Args... args) {
    void (T::*method)(Args...);
    std::memcpy(&method, raw, sizeof(method));
    (static_cast<T *>(target)->*method)(args...);
  }

  void *target_ = nullptr;
  Invoker invoke_ = nullptr;
  alignas(void (Probe::*)()) unsigned char method_[2 * sizeof(void(Probe::*)())] = {};
};
