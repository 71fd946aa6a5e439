#pragma once

#include "ControlDriver.h"

// Reports a press through TButton::Click.
class ButtonDriver : public ControlDriver {
public:
  virtual void CaptionChanged() = 0;
};
