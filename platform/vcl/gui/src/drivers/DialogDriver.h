#pragma once

#include <vcl/Dialogs.h>

class DialogDriver {
public:
  virtual ~DialogDriver() = default;

  // Shows box modally and returns the button pressed.
  virtual TModalResult ShowMessageBox(const TMessageBox &box) = 0;
};
