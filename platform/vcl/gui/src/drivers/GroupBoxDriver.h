#pragma once

#include "ControlDriver.h"

class GroupBoxDriver : public ControlDriver, public ContainerDriver {
public:
  virtual void CaptionChanged() = 0;
};
