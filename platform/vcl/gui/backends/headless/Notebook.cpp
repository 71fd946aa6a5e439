#include "Widget.h"

namespace headless {
namespace {

class TabPageWidget : public Widget<TabPageDriver, TTabPage> {
public:
  using Widget::Widget;
  void CaptionChanged() override { state.caption = control_.Caption(); }
  void TabOrderChanged() override { ReadTabList(); }
};

class NotebookWidget : public Widget<TabbedNotebookDriver, TTabbedNotebook> {
public:
  using Widget::Widget;
  void PageIndexChanged() override { state.pageIndex = control_.PageIndex(); }
  void TabFontChanged() override {
    state.tabFontName = control_.TabFont.Name();
    state.tabFontHeight = control_.TabFont.Height();
    state.tabFontColor = control_.TabFont.Color();
  }
};

} // namespace

std::unique_ptr<TabPageDriver> MakeDriver(TTabPage &control) {
  return std::make_unique<TabPageWidget>(control);
}

std::unique_ptr<TabbedNotebookDriver> MakeDriver(TTabbedNotebook &control) {
  return std::make_unique<NotebookWidget>(control);
}

} // namespace headless
