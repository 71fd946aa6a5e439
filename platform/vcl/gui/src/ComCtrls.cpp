#include "drivers/Backend.h"

#include <vcl/ComCtrls.h>

TTabPage::TTabPage(TComponent *AOwner) : TWinControl(AOwner) {
  Bind(Caption, [this] {
    if (driver_) driver_->CaptionChanged();
  });
  AttachDriver(*this, driver_);
}

TTabbedNotebook::TTabbedNotebook(TComponent *AOwner)
    : TWinControl(AOwner), Pages(&pages_names_),
      pages_names_([this](std::function<void()> change) { Synchronize(std::move(change)); },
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

void TTabbedNotebook::Added(int index) {
  auto *page = new TTabPage(this);
  page->Caption = Pages->Strings(index);
  pages_.push_back(page);
  page->SetParent(this);
  PlacePages();
  if (PageIndex() < 0)
    PageIndex = 0;
  else
    ShowPages();
}

void TTabbedNotebook::PageSelected(int index) {
  PageIndex.Store(index);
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

void TTabbedNotebook::PlacePages() {
  if (!driver_) return;
  TPageArea area = driver_->PageArea();
  for (TTabPage *page : pages_) {
    page->Left.Store(area.Left);
    page->Top.Store(area.Top);
    page->Width.Store(area.Width);
    page->Height.Store(area.Height);
  }
}
