#pragma once

#include "ControlDriver.h"

// The sizes of a window's frame: what the outer size holds beyond the client area.
struct FrameExtents {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The frame of the window the forms were designed in: 4-pixel borders and a 19-pixel caption.
// A form's Width and Height include it whatever frame the backend's window really has, so the
// client area, where the controls are placed, is always as designed.
inline constexpr FrameExtents DesignedFrame{4, 23, 4, 4};

// A form's window shows its client area at the designed size; where the system's frame differs
// from DesignedFrame, only the outer size differs.
class FormDriver : public ControlDriver, public ContainerDriver {
public:
  virtual void CaptionChanged() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Showing() const = 0;
};
