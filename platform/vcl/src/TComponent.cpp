#include <vcl/TComponent.h>

#include <algorithm>

TComponent::TComponent(TComponent *AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Tell every owned component that it is going before any of them is destroyed, then
  // destroy them last first; each one leaves this list as it goes.
  destroying_ = true;
  for (TComponent *component : components_)
    component->destroying_ = true;
  while (!components_.empty())
    delete components_.back();
  if (owner_) owner_->RemoveComponent(this);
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
