#pragma once

#include "ControlDriver.h"

// Reports the user's typing through TEdit::TextEdited.
class TEditDriver : public TControlDriver {
public:
  virtual void TextChanged() = 0;
};
