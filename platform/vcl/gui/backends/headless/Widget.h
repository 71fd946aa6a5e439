// The headless drivers: each keeps the state its window would show.
#pragma once

#include "drivers/Backend.h"

#include <vcl/ComCtrls.h>
#include <vcl/Forms.h>
#include <vcl/Headless.h>
#include <vcl/StdCtrls.h>

namespace headless {

class TWidgetBase {
public:
  virtual ~TWidgetBase() = default;
  TWidgetState State;
};

template <typename Driver, typename Control> class TWidget : public Driver, public TWidgetBase {
public:
  explicit TWidget(Control &control) : control_(control) {}

  void ParentChanged() override { State.Parent = control_.Parent(); }
  void BoundsChanged() override {
    State.FormLeft = control_.Parent() ? control_.FormLeft() : control_.Left();
    State.FormTop = control_.Parent() ? control_.FormTop() : control_.Top();
    State.Width = control_.Width();
    State.Height = control_.Height();
  }
  void VisibleChanged() override { State.Visible = control_.Visible(); }
  void FontChanged() override {
    State.FontName = control_.Font.Name();
    State.FontHeight = control_.Font.Height();
    State.FontColor = control_.Font.Color();
  }
  void ColorChanged() override { State.Color = control_.Color(); }

protected:
  // Containers keep their tab list.
  void ReadTabList() {
    State.TabList.clear();
    for (const TWinControl *child : control_.TabList())
      State.TabList.push_back(child);
  }

  Control &control_;
};

// Each kind's driver, defined in the file of its control.
VCL_CONTROL_KINDS(VCL_DECLARE_MAKE_DRIVER)

// The dialog driver's record, kept by Dialogs.cpp.
std::vector<TMessageBox> &MessageBoxRecord();

} // namespace headless
