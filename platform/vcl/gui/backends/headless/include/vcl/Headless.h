// What the headless backend knows, for tests: the state each control's window would show and
// every message box that would have opened.
#pragma once

#include <vcl/Controls.h>
#include <vcl/Dialogs.h>

#include <vector>

namespace headless {

// The state a control's driver was last given, read from the control when told of a change.
struct TWidgetState {
  const TControl *Parent = nullptr;
  // In the form's client coordinates; a form's own are its outer screen position.
  int FormLeft = 0;
  int FormTop = 0;
  int Width = 0;
  int Height = 0;
  bool Visible = true;
  bool Showing = false; // forms only
  String Caption;       // labels, buttons, group boxes, pages, forms
  String Text;          // edit boxes
  std::vector<String> Items;
  int ItemHeight = 0;
  int ShownItem = -1; // list boxes: the line last scrolled into view
  int PageIndex = -1;
  String FontName;
  int FontHeight = 0;
  TColor FontColor = 0;
  TColor Color = 0;
  String TabFontName; // notebooks only
  int TabFontHeight = 0;
  TColor TabFontColor = 0;
  std::vector<const TControl *> TabList; // containers: their windowed children, in tab order
};

const TWidgetState &StateOf(const TControl &control);

// Every message box shown since the last ClearMessageBoxes, in order. Each is answered at once
// with its first button.
const std::vector<TMessageBox> &MessageBoxes();
void ClearMessageBoxes();

// The screen that forms centre on; 1024 by 768 unless set.
void SetScreenSize(TSize size);

// Changes posted from other threads that are waiting for Application->ProcessMessages.
int PendingChanges();

} // namespace headless
