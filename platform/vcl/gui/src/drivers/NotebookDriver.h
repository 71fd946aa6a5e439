#pragma once

#include "ControlDriver.h"

#include <vcl/Controls.h>

class TabPageDriver : public ControlDriver, public ContainerDriver {
public:
  virtual void CaptionChanged() = 0;
};

// The pages are the notebook's children; the notebook places them on its page area.
class TabbedNotebookDriver : public ControlDriver {
public:
  virtual void PageIndexChanged() = 0;
  virtual void TabFontChanged() = 0;
};
