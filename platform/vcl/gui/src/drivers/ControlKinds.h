// The control kinds the forms layer has, each with its driver's interface: the one list that
// the backend interface and every backend expand, so that a new kind is added in one place.
// X(Control, Driver) is expanded once per kind.
#pragma once

#define VCL_CONTROL_KINDS(X)                                                                       \
  X(TForm, FormDriver)                                                                             \
  X(TLabel, LabelDriver)                                                                           \
  X(TEdit, EditDriver)                                                                             \
  X(TButton, ButtonDriver)                                                                         \
  X(TListBox, ListBoxDriver)                                                                       \
  X(TGroupBox, GroupBoxDriver)                                                                     \
  X(TTabPage, TabPageDriver)                                                                       \
  X(TTabbedNotebook, TabbedNotebookDriver)

// Control and Driver are type names in the macros below, where parentheses cannot stand.
// NOLINTBEGIN(bugprone-macro-parentheses)

// Declares a backend's factory for one kind: std::unique_ptr<LabelDriver> MakeDriver(TLabel &).
#define VCL_DECLARE_MAKE_DRIVER(Control, Driver)                                                   \
  std::unique_ptr<Driver> MakeDriver(Control &control);

// Overrides Backend::CreateDriver for one kind with the backend's MakeDriver.
#define VCL_OVERRIDE_CREATE_DRIVER(Control, Driver)                                                \
  std::unique_ptr<Driver> CreateDriver(Control &control) override {                                \
    return MakeDriver(control);                                                                    \
  }

// NOLINTEND(bugprone-macro-parentheses)
