#pragma once

#include "ControlDriver.h"

class ListBoxDriver : public ControlDriver {
public:
  // Items->Strings(index) was appended.
  virtual void ItemAdded(int index) = 0;
  // Scrolls the list, where it must, so that line index is in view.
  virtual void ScrollToItem(int index) = 0;
  virtual void ItemsCleared() = 0;
  virtual void ItemHeightChanged() = 0;
};
