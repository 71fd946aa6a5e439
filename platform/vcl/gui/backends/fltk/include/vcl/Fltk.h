// What the FLTK backend offers beyond the forms layer, for tests and for programs that talk to
// the widgets themselves.
#pragma once

#include <vcl/Controls.h>

#include <FL/Fl_Widget.H>

namespace fltk_backend {

// The widget that shows control; null for a control without a driver of this backend.
Fl_Widget *WidgetOf(const TControl &control);

} // namespace fltk_backend
