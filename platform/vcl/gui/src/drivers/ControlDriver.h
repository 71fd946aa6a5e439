// What every control's driver does. A driver reads the control's properties when told that
// they changed; it is only ever called on the GUI thread.
#pragma once

class ControlDriver {
public:
  virtual ~ControlDriver() = default;

  virtual void ParentChanged() = 0;
  // Left, Top, Width or Height changed, or the parent moved.
  virtual void BoundsChanged() = 0;
  virtual void VisibleChanged() = 0;
  virtual void FontChanged() = 0;
  virtual void ColorChanged() = 0;
};

// The driver of a control that holds other controls.
class ContainerDriver {
public:
  virtual ~ContainerDriver() = default;

  // The TabOrder of a child changed, or a child came or went.
  virtual void TabOrderChanged() = 0;
};
