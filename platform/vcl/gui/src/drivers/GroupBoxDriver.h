/*
 * Adds a caption notification to those of a control and a container.
 */
#pragma once

#include "ControlDriver.h"

class TGroupBoxDriver : public TControlDriver, public TContainerDriver {
public:
  virtual void CaptionChanged() = 0;
};
