// The FLTK drivers. FLTK places every widget in its window's coordinates, so each driver
// takes its control's place from FormLeft/FormTop, and a container moving tells its children
// to follow.
#pragma once

#include "drivers/Backend.h"

#include <vcl/ComCtrls.h>
#include <vcl/Fltk.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

#include <FL/Enumerations.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>

#include <type_traits>

namespace fltk_backend {

// The Windows font the forms were designed with is not on Linux: "MS Sans Serif" (and any
// name we do not know) maps to FreeSans, the packaged sans font nearest to its widths and line
// height, so that designed captions fit their controls (DejaVu Sans Condensed's lines are a
// pixel taller than a one-line label's designed height); "Courier New" maps to Courier and
// "Times New Roman" to Times. A height of -11 is a character height of 11 pixels, which is
// FLTK's size.
Fl_Font MapFont(const String &name);
Fl_Fontsize MapFontSize(const TFont &font);
Fl_Color MapColor(TColor color);

class TWidgetBase {
public:
  virtual ~TWidgetBase() = default;
  virtual Fl_Widget *Widget() const = 0;
  // The group that children of this control go into; null for controls without children.
  virtual Fl_Group *Group() const { return nullptr; }
};

// HoldsControls: the widget's children are the widgets of child controls, which their own
// drivers own (other FLTK groups, such as a browser, keep parts of their own as children).
template <typename Driver, typename Control, typename W,
          bool HoldsControls = std::is_base_of_v<TContainerDriver, Driver>>
class TWidget : public Driver, public TWidgetBase {
public:
  TWidget(Control &control, W *widget) : control_(control), widget_(widget) {
    widget_->user_data(&control_);
    if constexpr (std::is_base_of_v<Fl_Group, W>) widget_->end();
    if constexpr (HoldsControls) widget_->resizable(nullptr);
  }
  // The widget is owned by this driver alone.
  TWidget(const TWidget &) = delete;
  TWidget &operator=(const TWidget &) = delete;

  ~TWidget() override {
    if (Fl_Group *parent = widget_->parent()) parent->remove(widget_);
    // A group deletes its children with itself; these belong to their own drivers.
    if constexpr (HoldsControls) {
      Fl_Group *group = widget_;
      while (group->children() > 0)
        group->remove(group->child(0));
    }
    delete widget_;
  }

  Fl_Widget *Widget() const override { return widget_; }

  void ParentChanged() override {
    if (Fl_Group *old = widget_->parent()) old->remove(widget_);
    if (const TControl *parent = control_.Parent())
      if (auto *driver = dynamic_cast<const TWidgetBase *>(parent->Driver()))
        if (Fl_Group *group = driver->Group()) group->add(widget_);
  }

  void BoundsChanged() override {
    widget_->resize(control_.FormLeft(), control_.FormTop(), control_.Width(), control_.Height());
    widget_->redraw();
  }

  void VisibleChanged() override {
    if (control_.Visible())
      widget_->show();
    else
      widget_->hide();
  }

  void FontChanged() override {
    widget_->labelfont(MapFont(control_.Font.Name()));
    widget_->labelsize(MapFontSize(control_.Font));
    widget_->labelcolor(MapColor(control_.Font.Color()));
    widget_->redraw();
  }

  void ColorChanged() override {
    widget_->color(MapColor(control_.Color()));
    widget_->redraw();
  }

protected:
  // Puts the windowed children first in the group, in tab order: FLTK moves the focus in the
  // order of a group's children.
  void ApplyTabOrder() {
    if constexpr (HoldsControls) {
      int index = 0;
      for (const TWinControl *child : control_.TabList()) {
        Fl_Widget *widget = WidgetOf(*child);
        if (widget && widget->parent() == widget_) widget_->insert(*widget, index++);
      }
    }
  }

  Control &control_;
  W *widget_;
};

// Widgets that show text of their own (inputs, browsers) draw it in the control's font.
template <typename W> void SetTextFont(W &widget, const TFont &font) {
  widget.textfont(MapFont(font.Name()));
  widget.textsize(MapFontSize(font));
  widget.textcolor(MapColor(font.Color()));
}

// Creates FLTK widgets outside of any group that happens to be open.
template <typename W> W *NewWidget() {
  Fl_Group::current(nullptr);
  return new W(0, 0, 1, 1);
}

// Each kind's driver, defined in the file of its control.
VCL_CONTROL_KINDS(VCL_DECLARE_MAKE_DRIVER)

TDialogDriver &Dialogs();

} // namespace fltk_backend
