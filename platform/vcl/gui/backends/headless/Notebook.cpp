/*
 * Builds the headless drivers of a notebook and its pages. Pages record their captions and tab
 * lists, while the notebook records which page is chosen and the font of its tabs.
 */
#include "Widget.h"

namespace headless {
namespace {

class TTabPageWidget : public TWidget<TTabPageDriver, TTabPage> {
public:
  using TWidget::TWidget;
  void CaptionChanged() override { State.Caption = control_.Caption(); }
  void TabOrderChanged() override { ReadTabList(); }
};

class TNotebookWidget : public TWidget<TTabbedNotebookDriver, TTabbedNotebook> {
public:
  using TWidget::TWidget;
  void PageIndexChanged() override { State.PageIndex = control_.PageIndex(); }
  void TabFontChanged() override {
    // Kept apart from FontName and its fellows, which FontChanged fills from the control's own
    // font.
    State.TabFontName = control_.TabFont.Name();
    State.TabFontHeight = control_.TabFont.Height();
    State.TabFontColor = control_.TabFont.Color();
  }
};

} // namespace

std::unique_ptr<TTabPageDriver> MakeDriver(TTabPage &control) {
  return std::make_unique<TTabPageWidget>(control);
}

std::unique_ptr<TTabbedNotebookDriver> MakeDriver(TTabbedNotebook &control) {
  return std::make_unique<TNotebookWidget>(control);
}

} // namespace headless
