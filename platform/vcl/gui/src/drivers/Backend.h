// The backend that draws the controls. Exactly one is linked into a program; CMake chooses it.
#pragma once

#include "ApplicationDriver.h"
#include "ButtonDriver.h"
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

class TForm;
class TLabel;
class TEdit;
class TButton;
class TListBox;
class TGroupBox;
class TTabPage;
class TTabbedNotebook;

class TBackend {
public:
  virtual ~TBackend() = default;

  virtual TApplicationDriver &Application() = 0;
  virtual TDialogDriver &Dialogs() = 0;

  virtual std::unique_ptr<TFormDriver> CreateDriver(TForm &control) = 0;
  virtual std::unique_ptr<TLabelDriver> CreateDriver(TLabel &control) = 0;
  virtual std::unique_ptr<TEditDriver> CreateDriver(TEdit &control) = 0;
  virtual std::unique_ptr<TButtonDriver> CreateDriver(TButton &control) = 0;
  virtual std::unique_ptr<TListBoxDriver> CreateDriver(TListBox &control) = 0;
  virtual std::unique_ptr<TGroupBoxDriver> CreateDriver(TGroupBox &control) = 0;
  virtual std::unique_ptr<TTabPageDriver> CreateDriver(TTabPage &control) = 0;
  virtual std::unique_ptr<TTabbedNotebookDriver> CreateDriver(TTabbedNotebook &control) = 0;
};

// Defined by the backend that is linked in.
TBackend &Backend();

template <typename Self, typename TypedDriver>
void TControl::AttachDriver(Self &self, TypedDriver *&typed) {
  std::unique_ptr<TypedDriver> driver = Backend().CreateDriver(self);
  typed = driver.get();
  if constexpr (std::is_base_of_v<TContainerDriver, TypedDriver>)
    static_cast<TWinControl &>(self).SetContainerDriver(typed);
  SetDriver(std::move(driver));
}
