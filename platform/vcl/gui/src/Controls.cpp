#include "drivers/ControlDriver.h"

#include <vcl/Controls.h>
#include <vcl/Forms.h>

#include <algorithm>

TControl::TControl(TComponent *AOwner) : TComponent(AOwner) {
  auto bounds = [this] { NotifyBoundsChanged(); };
  Bind(Left, bounds);
  Bind(Top, bounds);
  Bind(Width, bounds);
  Bind(Height, bounds);
  Bind(Visible, [this] {
    if (driver_) driver_->VisibleChanged();
  });
  Bind(Color, [this] {
    if (driver_) driver_->ColorChanged();
  });
  auto font = [this] {
    if (driver_) driver_->FontChanged();
  };
  Bind(Font.Name, font);
  Bind(Font.Height, font);
  Bind(Font.Color, font);
}

TControl::~TControl() {
  // The window goes first, while this control can still tell its parent that it leaves.
  driver_.reset();
  if (parent_) parent_->RemoveControl(this);
}

void TControl::SetDriver(std::unique_ptr<ControlDriver> Driver) {
  driver_ = std::move(Driver);
  driver_->FontChanged();
  driver_->ColorChanged();
  driver_->BoundsChanged();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  Synchronize([this, ALeft, ATop, AWidth, AHeight] {
    // Plain assignments would each notify the driver; storing all four first gives one move.
    Left.Store(ALeft);
    Top.Store(ATop);
    Width.Store(AWidth);
    Height.Store(AHeight);
    NotifyBoundsChanged();
  });
}

void TControl::SetParent(TWinControl *AParent) {
  if (parent_ == AParent) return;
  // RemoveControl clears parent_, so the new parent must be assigned after it.
  if (parent_) parent_->RemoveControl(this);
  parent_ = AParent;
  if (parent_) parent_->InsertControl(this);
  if (driver_) {
    driver_->ParentChanged();
    NotifyBoundsChanged();
  }
}

// A control without a parent is the origin and its own Left is not counted: a label at 10 in a
// group box at 20 on a form at 300 gives 30.
int TControl::FormLeft() const {
  return parent_ ? parent_->FormLeft() + Left() : 0;
}

int TControl::FormTop() const {
  return parent_ ? parent_->FormTop() + Top() : 0;
}

void TControl::Synchronize(std::function<void()> Change) {
  if (Application->OnGuiThread()) {
    Change();
    return;
  }
  std::weak_ptr<int> alive = alive_;
  Application->Post([alive, change = std::move(Change)] {
    if (alive.lock()) change();
  });
}

void TControl::NotifyBoundsChanged() {
  if (driver_) driver_->BoundsChanged();
}

TWinControl::TWinControl(TComponent *AOwner) : TControl(AOwner) {
  Bind(TabOrder, [this] {
    if (Parent()) Parent()->TabOrderChanged();
  });
}

TWinControl::~TWinControl() {
  // This control's own window goes later, in ~TControl, so the children's drivers can move their
  // windows out first.
  for (TControl *control : controls_) {
    control->parent_ = nullptr;
    if (control->driver_) control->driver_->ParentChanged();
  }
  controls_.clear();
}

std::vector<TWinControl *> TWinControl::TabList() const {
  std::vector<TWinControl *> list;
  for (TControl *control : controls_)
    if (auto *windowed = dynamic_cast<TWinControl *>(control)) list.push_back(windowed);
  std::stable_sort(list.begin(), list.end(), [](const TWinControl *A, const TWinControl *B) {
    return A->TabOrder() < B->TabOrder();
  });
  return list;
}

void TWinControl::NotifyBoundsChanged() {
  TControl::NotifyBoundsChanged();
  for (TControl *control : controls_)
    control->NotifyBoundsChanged();
}

void TWinControl::InsertControl(TControl *Control) {
  if (auto *windowed = dynamic_cast<TWinControl *>(Control); windowed && windowed->TabOrder() < 0)
    windowed->TabOrder.Store(static_cast<int>(TabList().size()));
  controls_.push_back(Control);
  TabOrderChanged();
}

void TWinControl::RemoveControl(TControl *Control) {
  auto found = std::find(controls_.begin(), controls_.end(), Control);
  if (found == controls_.end()) return;
  controls_.erase(found);
  Control->parent_ = nullptr;
  TabOrderChanged();
}

void TWinControl::TabOrderChanged() {
  if (container_) container_->TabOrderChanged();
}
