#pragma once

#include "ControlDriver.h"

// The sizes of a window's frame: what the outer size holds beyond the client area.
struct TFrameExtents {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

class TFormDriver : public TControlDriver, public TContainerDriver {
public:
  virtual void CaptionChanged() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Showing() const = 0;
  virtual TFrameExtents Frame() const = 0;
};
