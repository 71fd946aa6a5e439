#pragma once

#include "ControlDriver.h"

#include <vcl/Controls.h>

class LabelDriver : public ControlDriver {
public:
  // Caption, AutoSize or WordWrap changed.
  virtual void CaptionChanged() = 0;
  // The size the caption takes in the label's font, on one line.
  virtual TSize MeasureCaption() const = 0;
};
