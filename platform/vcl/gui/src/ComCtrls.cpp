#include "drivers/Backend.h"

#include <vcl/ComCtrls.h>

TTabPage::TTabPage(TComponent *AOwner) : TWinControl(AOwner) {
  Bind(Caption, [this] {
    if (driver_) driver_->CaptionChanged();
  });
  AttachDriver(*this, driver_);
}

TTabbedNotebook::TTabbedNotebook(TComponent *AOwner)
    : TWinControl(AOwner), Pages(&pageCaptions_),
      pageCaptions_([this](std::function<void()> Change) { Synchronize(std::move(Change)); },
                    *this) {
  Bind(PageIndex, [this] {
    ShowPages();
    if (driver_) driver_->PageIndexChanged();
  });
  auto tabFont = [this] {
    if (driver_) driver_->TabFontChanged();
  };
  Bind(TabFont.Name, tabFont);
  Bind(TabFont.Height, tabFont);
  Bind(TabFont.Color, tabFont);
  AttachDriver(*this, driver_);
  driver_->TabFontChanged();
}

// The pages are owned by the notebook and go with it.
TTabbedNotebook::~TTabbedNotebook() = default;

void TTabbedNotebook::Added(int Index) {
  auto *page = new TTabPage(this);
  page->Caption = Pages->Strings(Index);
  pages_.push_back(page);
  page->SetParent(this);
  PlacePages();
  if (PageIndex() < 0)
    PageIndex = 0;
  else
    ShowPages();
}

void TTabbedNotebook::PageSelected(int Index) {
  PageIndex.Store(Index);
  ShowPages();
}

// Only the chosen page is visible.
void TTabbedNotebook::ShowPages() {
  for (int i = 0; i < PageCount(); ++i)
    Page(i)->Visible = i == PageIndex();
}

void TTabbedNotebook::Cleared() {
  std::vector<TTabPage *> pages;
  pages.swap(pages_);
  for (TTabPage *page : pages)
    delete page;
  PageIndex = -1;
}

void TTabbedNotebook::NotifyBoundsChanged() {
  PlacePages();
  TWinControl::NotifyBoundsChanged();
}

// The pages fill the notebook as designed: below a row of tabs 22 pixels high, inside a
// 4-pixel border. Every backend draws its tabs and frame round that area.
void TTabbedNotebook::PlacePages() {
  constexpr int Border = 4;
  constexpr int TabRowHeight = 22;
  for (TTabPage *page : pages_) {
    page->Left.Store(Border);
    page->Top.Store(Border + TabRowHeight);
    page->Width.Store(Width() - 2 * Border);
    page->Height.Store(Height() - TabRowHeight - 2 * Border);
  }
}
