// The headless drivers: each keeps the state its window would show.
#pragma once

#include "drivers/Backend.h"

#include <vcl/ComCtrls.h>
#include <vcl/Forms.h>
#include <vcl/Headless.h>
#include <vcl/StdCtrls.h>

namespace headless {

class WidgetBase {
public:
  virtual ~WidgetBase() = default;
  WidgetState state;
};

template <typename Driver, typename Control> class Widget : public Driver, public WidgetBase {
public:
  explicit Widget(Control &control) : control_(control) {}

  void ParentChanged() override { state.parent = control_.Parent(); }
  void BoundsChanged() override {
    state.formLeft = control_.Parent() ? control_.FormLeft() : control_.Left();
    state.formTop = control_.Parent() ? control_.FormTop() : control_.Top();
    state.width = control_.Width();
    state.height = control_.Height();
  }
  void VisibleChanged() override { state.visible = control_.Visible(); }
  void FontChanged() override {
    state.fontName = control_.Font.Name();
    state.fontHeight = control_.Font.Height();
    state.fontColor = control_.Font.Color();
  }
  void ColorChanged() override { state.color = control_.Color(); }

protected:
  // Containers keep their tab list.
  void ReadTabList() {
    state.tabList.clear();
    for (const TWinControl *child : control_.TabList())
      state.tabList.push_back(child);
  }

  Control &control_;
};

// Each kind's driver, defined in the file of its control.
VCL_CONTROL_KINDS(VCL_DECLARE_MAKE_DRIVER)

// The dialog driver's record, kept by Dialogs.cpp.
std::vector<TMessageBox> &MessageBoxRecord();

} // namespace headless
