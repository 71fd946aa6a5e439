#pragma once

#include <vcl/Export.h>
#include <vcl/PublishedEvents.h>
#include <vcl/SysUtils.h>
#include <vcl/TObject.h>

#include <cstddef>
#include <new>
#include <vector>

// A component belongs to its owner, which destroys it together with itself. Deleting an owner
// destroys the components it owns before the owner's own destructor runs, so that a
// component whose events call back into the owner (a form's handlers) is gone while the owner
// is still whole. A component destroyed earlier leaves its owner's list first.
//
// That needs the owner to be deleted: one declared on the stack runs its own destructor first
// and only then destroys what it owns. Such an owner must be declared before any component
// it owns on the stack, so that it outlives them.
class VCL_API TComponent : public TObject {
public:
  explicit TComponent(TComponent *AOwner);
  ~TComponent() override;

  TComponent(const TComponent &) = delete;
  TComponent &operator=(const TComponent &) = delete;

  // Components come from the global heap. The destroying delete frees the complete object
  // with the function that matches this allocation; it could not know an extended alignment,
  // so a component cannot have one.
  static void *operator new(std::size_t size);
  static void *operator new(std::size_t size, std::align_val_t alignment) = delete;
  // Frees a component whose constructor failed.
  static void operator delete(void *memory);
  // Taken by every delete of a component, whatever the pointer's type: destroys what the
  // component owns, then runs its destructor and frees it.
  static void operator delete(TComponent *component, std::destroying_delete_t);

  TComponent *Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent *Components(int Index) const {
    return components_.at(static_cast<std::size_t>(Index));
  }

  // True once this component, or its owner, has started to destroy it.
  bool Destroying() const { return destroying_; }

  // The published events of this component's class, in declaration order.
  virtual TEventInfoList PublishedEvents() const { return {}; }

  String Name;

protected:
  // Tells every owned component that it is going, then destroys them last first; each one
  // leaves the list as it goes.
  void DestroyComponents();

private:
  void InsertComponent(TComponent *component);
  void RemoveComponent(TComponent *component);

  TComponent *owner_ = nullptr;
  std::vector<TComponent *> components_;
  bool destroying_ = false;
};
