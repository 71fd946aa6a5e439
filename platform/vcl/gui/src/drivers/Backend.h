// The backend that draws the controls. Exactly one is linked into a program; CMake chooses it.
#pragma once

#include "ApplicationDriver.h"
#include "ButtonDriver.h"
#include "ControlKinds.h"
#include "DialogDriver.h"
#include "EditDriver.h"
#include "FormDriver.h"
#include "GroupBoxDriver.h"
#include "LabelDriver.h"
#include "ListBoxDriver.h"
#include "NotebookDriver.h"

#include <vcl/Controls.h>

#include <memory>
#include <type_traits>

// Control is a class name: it cannot take parentheses.
#define VCL_DECLARE_CONTROL(Control, Driver) class Control; // NOLINT(bugprone-macro-parentheses)
VCL_CONTROL_KINDS(VCL_DECLARE_CONTROL)
#undef VCL_DECLARE_CONTROL

class Backend {
public:
  virtual ~Backend() = default;

  virtual ApplicationDriver &Application() = 0;
  virtual DialogDriver &Dialogs() = 0;

  // One factory per control kind. Control and Driver are type names, which cannot take
  // parentheses.
  // NOLINTBEGIN(bugprone-macro-parentheses)
#define VCL_CREATE_DRIVER(Control, Driver)                                                         \
  virtual std::unique_ptr<Driver> CreateDriver(Control &control) = 0;
  // NOLINTEND(bugprone-macro-parentheses)
  VCL_CONTROL_KINDS(VCL_CREATE_DRIVER)
#undef VCL_CREATE_DRIVER
};

// Defined by the backend that is linked in.
Backend &LinkedBackend();

template <typename Self, typename TypedDriver>
void TControl::AttachDriver(Self &self, TypedDriver *&typed) {
  std::unique_ptr<TypedDriver> driver = LinkedBackend().CreateDriver(self);
  typed = driver.get();
  if constexpr (std::is_base_of_v<ContainerDriver, TypedDriver>)
    static_cast<TWinControl &>(self).SetContainerDriver(typed);
  SetDriver(std::move(driver));
}
