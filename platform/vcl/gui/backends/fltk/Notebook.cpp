#include "Widget.h"

#include <FL/Fl_Tabs.H>

namespace fltk_backend {
namespace {

// Fl_Tabs draws the tabs and the frame; it takes its tab height from where the pages start,
// which the notebook sets.
void ApplyTabFont(Fl_Widget *page, const TFont &font) {
  page->labelfont(MapFont(font.Name()));
  page->labelsize(MapFontSize(font));
  page->labelcolor(MapColor(font.Color()));
}

class TabPageWidget : public ControlWidget<TabPageDriver, TTabPage, Fl_Group> {
public:
  explicit TabPageWidget(TTabPage &control) : ControlWidget(control, NewWidget<Fl_Group>()) {
    widget_->box(FL_NO_BOX);
  }

  void CaptionChanged() override { widget_->copy_label(control_.Caption().c_str()); }
  void TabOrderChanged() override { ApplyTabOrder(); }
  Fl_Group *Group() const override { return widget_; }

  // A page's tab is drawn in its notebook's tab font.
  void ParentChanged() override {
    ControlWidget::ParentChanged();
    FontChanged();
  }
  void FontChanged() override {
    if (auto *notebook = dynamic_cast<const TTabbedNotebook *>(control_.Parent()))
      ApplyTabFont(widget_, notebook->TabFont);
  }
};

class NotebookWidget : public ControlWidget<TabbedNotebookDriver, TTabbedNotebook, Fl_Tabs, true> {
public:
  explicit NotebookWidget(TTabbedNotebook &control) : ControlWidget(control, NewWidget<Fl_Tabs>()) {
    widget_->box(FL_UP_BOX);
    widget_->callback(
        [](Fl_Widget *tabs, void *notebook) {
          auto *self = static_cast<TTabbedNotebook *>(notebook);
          Fl_Widget *chosen = static_cast<Fl_Tabs *>(tabs)->value();
          for (int i = 0; i < self->PageCount(); ++i)
            if (WidgetOf(*self->Page(i)) == chosen) self->PageSelected(i);
        },
        &control);
  }

  Fl_Group *Group() const override { return widget_; }

  void PageIndexChanged() override {
    int index = control_.PageIndex();
    // An index outside the pages, such as -1, leaves the shown tab as it is.
    if (index >= 0 && index < control_.PageCount()) widget_->value(WidgetOf(*control_.Page(index)));
  }

  void TabFontChanged() override {
    for (int i = 0; i < control_.PageCount(); ++i)
      ApplyTabFont(WidgetOf(*control_.Page(i)), control_.TabFont);
    widget_->redraw();
  }
};

} // namespace

std::unique_ptr<TabPageDriver> MakeDriver(TTabPage &control) {
  return std::make_unique<TabPageWidget>(control);
}

std::unique_ptr<TabbedNotebookDriver> MakeDriver(TTabbedNotebook &control) {
  return std::make_unique<NotebookWidget>(control);
}

} // namespace fltk_backend
