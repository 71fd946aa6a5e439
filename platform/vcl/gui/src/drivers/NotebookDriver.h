#pragma once

#include "ControlDriver.h"

#include <vcl/Controls.h>

struct TPageArea {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

class TTabPageDriver : public TControlDriver, public TContainerDriver {
public:
  virtual void CaptionChanged() = 0;
};

// The pages are the notebook's children; the notebook places them on its page area.
class TTabbedNotebookDriver : public TControlDriver {
public:
  virtual void PageIndexChanged() = 0;
  virtual void TabFontChanged() = 0;
  // Where the pages go, in the notebook's coordinates, for its present size.
  virtual TPageArea PageArea() const = 0;
};
