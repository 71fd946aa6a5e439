#pragma once

#include "ControlDriver.h"

// Reports a press through TButton::Click.
class TButtonDriver : public TControlDriver {
public:
  virtual void CaptionChanged() = 0;
};
