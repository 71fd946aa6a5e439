// A VCL-like property: reads like a field, while a write goes through the owner's setter so
// that the change reaches the control's window.
#pragma once

#include <functional>
#include <utility>

template <typename T> class TProperty {
public:
  using TSetter = std::function<void(const T &)>;

  explicit TProperty(T Initial = T{}) : value_(std::move(Initial)) {}
  // A property stays with its owner, whose setter it holds.
  TProperty(const TProperty &) = delete;
  TProperty(TProperty &&) = delete;
  ~TProperty() = default;

  // Assigning one property to another copies the value, as a field would.
  TProperty &operator=(const TProperty &Other) { return *this = Other.value_; }
  TProperty &operator=(TProperty &&) = delete;
  TProperty &operator=(const T &Value) {
    if (setter_)
      setter_(Value);
    else
      value_ = Value;
    return *this;
  }

  operator const T &() const { return value_; }
  const T &operator()() const { return value_; }

  // The owner routes every write through setter, which calls Store when the change applies.
  void OnSet(TSetter Setter) { setter_ = std::move(Setter); }
  void Store(const T &Value) { value_ = Value; }

private:
  T value_;
  TSetter setter_;
};
