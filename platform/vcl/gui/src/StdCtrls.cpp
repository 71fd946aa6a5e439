#include "drivers/Backend.h"

#include <vcl/StdCtrls.h>

TLabel::TLabel(TComponent *AOwner) : TControl(AOwner) {
  Bind(Caption, [this] { Changed(); });
  Bind(AutoSize, [this] { Changed(); });
  Bind(WordWrap, [this] { Changed(); });
  AttachDriver(*this, driver_);
}

// An auto-sized label that does not wrap takes the size of its caption.
void TLabel::Changed() {
  if (!driver_) return;
  if (AutoSize() && !WordWrap()) {
    TSize size = driver_->MeasureCaption();
    // Stored without their setters, so the new size is announced once, by NotifyBoundsChanged; a
    // wrapping label keeps its width, at which its lines break.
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
  // Stored before the driver is attached, so its first colour is the window colour and not the
  // button face.
  Color.Store(clWindow);
  AttachDriver(*this, driver_);
}

TButton::TButton(TComponent *AOwner) : TWinControl(AOwner) {
  Bind(Caption, [this] {
    if (driver_) driver_->CaptionChanged();
  });
  AttachDriver(*this, driver_);
}

void TButton::Click() {
  OnClick(this);
}

TListBox::TListBox(TComponent *AOwner)
    : TWinControl(AOwner), Items(&items_),
      items_([this](std::function<void()> Change) { Synchronize(std::move(Change)); }, *this) {
  Bind(ItemHeight, [this] {
    if (driver_) driver_->ItemHeightChanged();
  });
  Color.Store(clWindow);
  AttachDriver(*this, driver_);
}

// A list box follows its newest line, as a log must: the line added is scrolled into view.
void TListBox::Added(int Index) {
  if (!driver_) return;
  driver_->ItemAdded(Index);
  driver_->ScrollToItem(Index);
}

void TListBox::Cleared() {
  if (driver_) driver_->ItemsCleared();
}

TGroupBox::TGroupBox(TComponent *AOwner) : TWinControl(AOwner) {
  Bind(Caption, [this] {
    if (driver_) driver_->CaptionChanged();
  });
  AttachDriver(*this, driver_);
}
