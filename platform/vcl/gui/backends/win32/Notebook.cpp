#include "Widget.h"

#include <commctrl.h>

#include <vector>

namespace win32_backend {
namespace {

// The common controls' tab control draws the tabs and the frame; each page is a window of
// ours over the page area, a child of the tab control, shown while its tab is chosen.
class NotebookWindow : public Window<TabbedNotebookDriver, TTabbedNotebook> {
public:
  explicit NotebookWindow(TTabbedNotebook &control)
      : Window(control, {WC_TABCONTROLA, WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                         WS_EX_CONTROLPARENT}) {}

  HWND Container() const override { return handle_; }

  // One tab per page, from the pages' captions.
  void PagesChanged() {
    SendMessageA(handle_, TCM_DELETEALLITEMS, 0, 0);
    for (int i = 0; i < control_.PageCount(); ++i) {
      std::vector<char> caption(control_.Page(i)->Caption().begin(),
                                control_.Page(i)->Caption().end());
      caption.push_back('\0');
      TCITEMA item{};
      item.mask = TCIF_TEXT;
      item.pszText = caption.data();
      SendMessageA(handle_, TCM_INSERTITEMA, static_cast<WPARAM>(i),
                   reinterpret_cast<LPARAM>(&item));
    }
    PageIndexChanged();
  }

  void PageIndexChanged() override {
    int index = control_.PageIndex();
    if (index >= 0 && index < control_.PageCount())
      SendMessageA(handle_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  }

  void TabFontChanged() override {
    SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(control_.TabFont)), TRUE);
  }

  // The tabs draw in the tab font, whatever the control's own font says.
  void FontChanged() override { TabFontChanged(); }

  void Notify(int code) override {
    if (code != static_cast<int>(TCN_SELCHANGE)) return;
    int index = static_cast<int>(SendMessageA(handle_, TCM_GETCURSEL, 0, 0));
    if (index >= 0 && index < control_.PageCount()) control_.PageSelected(index);
  }
};

class TabPageWindow : public Window<TabPageDriver, TTabPage> {
public:
  explicit TabPageWindow(TTabPage &control)
      : Window(control, {PageClass, WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT}) {}

  HWND Container() const override { return handle_; }
  void TabOrderChanged() override { ApplyTabOrder(); }

  void ParentChanged() override {
    Window::ParentChanged();
    TellNotebook();
  }
  void CaptionChanged() override { TellNotebook(); }

  bool OwnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT &result) override {
    if (message != WM_ERASEBKGND) return false;
    result = EraseInOwnColor(wParam);
    return true;
  }

private:
  void TellNotebook() {
    if (const TControl *parent = control_.Parent())
      if (auto *notebook = dynamic_cast<NotebookWindow *>(parent->Driver()))
        notebook->PagesChanged();
  }
};

} // namespace

std::unique_ptr<TabPageDriver> MakeDriver(TTabPage &control) {
  return std::make_unique<TabPageWindow>(control);
}

std::unique_ptr<TabbedNotebookDriver> MakeDriver(TTabbedNotebook &control) {
  return std::make_unique<NotebookWindow>(control);
}

} // namespace win32_backend
