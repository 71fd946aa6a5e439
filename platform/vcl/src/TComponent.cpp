#include <vcl/TComponent.h>

#include <algorithm>

TComponent::TComponent(TComponent *AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // A deleted component arrives here owning nothing. An owner on the stack, or one whose own
  // destructor created components, destroys them now.
  destroying_ = true;
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void *TComponent::operator new(std::size_t size) {
  return ::operator new(size);
}

void TComponent::operator delete(void *memory) {
  ::operator delete(memory);
}

void TComponent::operator delete(TComponent *component, std::destroying_delete_t) {
  if (!component) return;
  component->destroying_ = true;
  component->DestroyComponents();
  // The component may be a base part at an offset: the complete object's address is taken
  // while its dynamic type is still whole.
  void *memory = dynamic_cast<void *>(component);
  component->~TComponent();
  ::operator delete(memory);
}

void TComponent::DestroyComponents() {
  for (TComponent *component : components_)
    component->destroying_ = true;
  while (!components_.empty())
    delete components_.back();
}

void TComponent::InsertComponent(TComponent *component) {
  component->owner_ = this;
  components_.push_back(component);
}

void TComponent::RemoveComponent(TComponent *component) {
  auto found = std::find(components_.begin(), components_.end(), component);
  if (found != components_.end()) components_.erase(found);
  component->owner_ = nullptr;
}
