#pragma once

#include <vcl/Dialogs.h>

class TDialogDriver {
public:
  virtual ~TDialogDriver() = default;

  // Shows box modally and returns the button pressed.
  virtual TModalResult ShowMessageBox(const TMessageBox &box) = 0;
};
