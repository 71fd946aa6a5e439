// Events: a closure of a target object and one of its member functions, as the framework's
// "procedure of object", or any other callable with the event's signature (a lambda, a free
// function). Empty by default; raising an empty one does nothing.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

template <typename... Args> class TClosure {
  // Whether F is a callable other than a closure itself, so that copies stay copies.
  template <typename F>
  static constexpr bool IsCallable =
      !std::is_same_v<std::decay_t<F>, TClosure> && std::is_invocable_r_v<void, F &, Args...>;

public:
  TClosure() = default;

  template <typename T>
  TClosure(T *target, void (T::*method)(Args...)) : target_(target), invoke_(&Invoke<T>) {
    static_assert(sizeof(method) <= sizeof(method_), "member function pointer too large");
    std::memcpy(method_, &method, sizeof(method));
  }

  // The event keeps its own copy of the callable (a lambda's captures among it) and calls it
  // as it would a member function: on the thread that raises the event. What the callable
  // captures by reference or pointer must outlive its use, as a target object must. A null
  // function pointer leaves the event empty.
  template <typename F, std::enable_if_t<IsCallable<F>, int> = 0>
  TClosure(F &&callable) { // not explicit: an event is assigned a callable as it is a method
    if constexpr (std::is_pointer_v<std::remove_reference_t<F>>)
      if (callable == nullptr) return;
    callable_ = std::make_shared<const std::function<void(Args...)>>(std::forward<F>(callable));
  }

  explicit operator bool() const { return Assigned(); }
  bool Assigned() const { return invoke_ != nullptr || callable_ != nullptr; }

  void operator()(Args... args) const {
    if (invoke_)
      invoke_(target_, method_, args...);
    else if (callable_)
      (*callable_)(args...);
  }

  // The target object of a member function; null for any other callable.
  void *Target() const { return target_; }

  // Member functions are equal on the same target; other callables only when one event was
  // copied from the other.
  friend bool operator==(const TClosure &a, const TClosure &b) {
    return a.target_ == b.target_ && a.invoke_ == b.invoke_ && a.callable_ == b.callable_ &&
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
  // Shared by copies, so that a copy raises the same callable and compares equal to it.
  std::shared_ptr<const std::function<void(Args...)>> callable_;
};
