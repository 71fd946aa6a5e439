#pragma once

#include "ControlDriver.h"

// Reports the user's typing through TEdit::TextEdited.
class EditDriver : public ControlDriver {
public:
  virtual void TextChanged() = 0;
};
