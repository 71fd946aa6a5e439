#pragma once

#include <vcl/Export.h>
#include <vcl/PublishedEvents.h>
#include <vcl/SysUtils.h>
#include <vcl/TObject.h>

#include <vector>

// A component belongs to its owner, which destroys it together with itself. A component
// destroyed earlier leaves its owner's list first. An owner declared on the stack must be
// declared before the components it owns, so that it outlives them.
class VCL_API TComponent : public TObject {
public:
  explicit TComponent(TComponent *AOwner);
  ~TComponent() override;

  TComponent(const TComponent &) = delete;
  TComponent &operator=(const TComponent &) = delete;

  TComponent *Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent *Components(int index) const {
    return components_.at(static_cast<std::size_t>(index));
  }

  // True once the owner has started to destroy this component.
  bool Destroying() const { return destroying_; }

  // The published events of this component's class, in declaration order.
  virtual TEventInfoList PublishedEvents() const { return {}; }

  String Name;

private:
  void InsertComponent(TComponent *component);
  void RemoveComponent(TComponent *component);

  TComponent *owner_ = nullptr;
  std::vector<TComponent *> components_;
  bool destroying_ = false;
};
