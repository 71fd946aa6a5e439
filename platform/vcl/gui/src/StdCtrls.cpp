#include "drivers/Backend.h"

#include <vcl/StdCtrls.h>

TLabel::TLabel(TComponent *AOwner) : TControl(AOwner) {
  Bind(Caption, [this] { Changed(); });
  Bind(AutoSize, [this] { Changed(); });
  Bind(WordWrap, [this] { Changed(); });
  auto driver = Backend().CreateDriver(*this);
  driver_ = driver.get();
  SetDriver(std::move(driver));
}

// An auto-sized label that does not wrap takes the size of its caption.
void TLabel::Changed() {
  if (!driver_) return;
  if (AutoSize() && !WordWrap()) {
    TSize size = driver_->MeasureCaption();
    Width.Store(size.Width);
    Height.Store(size.Height);
    NotifyBoundsChanged();
  }
  driver_->CaptionChanged();
}

TEdit::TEdit(TComponent *AOwner) : TWinControl(AOwner) {
  Bind(Text, [this] {
    if (driver_) driver_->TextChanged();
  });
  Color.Store(clWindow);
  auto driver = Backend().CreateDriver(*this);
  driver_ = driver.get();
  SetDriver(std::move(driver));
}

TButton::TButton(TComponent *AOwner) : TWinControl(AOwner) {
  Bind(Caption, [this] {
    if (driver_) driver_->CaptionChanged();
  });
  auto driver = Backend().CreateDriver(*this);
  driver_ = driver.get();
  SetDriver(std::move(driver));
}

void TButton::Click() {
  OnClick(this);
}

TListBox::TListBox(TComponent *AOwner)
    : TWinControl(AOwner), Items(&items_),
      items_([this](std::function<void()> change) { Synchronize(std::move(change)); }, *this) {
  Bind(ItemHeight, [this] {
    if (driver_) driver_->ItemHeightChanged();
  });
  Color.Store(clWindow);
  auto driver = Backend().CreateDriver(*this);
  driver_ = driver.get();
  SetDriver(std::move(driver));
}

void TListBox::Added(int index) {
  if (driver_) driver_->ItemAdded(index);
}

void TListBox::Cleared() {
  if (driver_) driver_->ItemsCleared();
}

TGroupBox::TGroupBox(TComponent *AOwner) : TWinControl(AOwner) {
  Bind(Caption, [this] {
    if (driver_) driver_->CaptionChanged();
  });
  auto driver = Backend().CreateDriver(*this);
  driver_ = driver.get();
  SetContainerDriver(driver_);
  SetDriver(std::move(driver));
}
