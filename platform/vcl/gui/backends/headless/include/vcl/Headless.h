// What the headless backend knows, for tests: the state each control's window would show and
// every message box that would have opened.
#pragma once

#include <vcl/Controls.h>
#include <vcl/Dialogs.h>

#include <vector>

namespace headless {

// The state a control's driver was last given, read from the control when told of a change.
struct WidgetState {
  const TControl *parent = nullptr;
  // In the form's client coordinates; a form's own are its outer screen position.
  int formLeft = 0;
  int formTop = 0;
  int width = 0;
  int height = 0;
  bool visible = true;
  bool showing = false; // forms only
  String caption;       // labels, buttons, group boxes, pages, forms
  String text;          // edit boxes
  std::vector<String> items;
  int itemHeight = 0;
  int shownItem = -1; // list boxes: the line last scrolled into view
  int pageIndex = -1;
  String fontName;
  int fontHeight = 0;
  TColor fontColor = 0;
  TColor color = 0;
  String tabFontName; // notebooks only
  int tabFontHeight = 0;
  TColor tabFontColor = 0;
  std::vector<const TControl *> tabList; // containers: their windowed children, in tab order
};

const WidgetState &StateOf(const TControl &control);

// Every message box shown since the last ClearMessageBoxes, in order. Each is answered at once
// with its first button.
const std::vector<TMessageBox> &MessageBoxes();
void ClearMessageBoxes();

// The screen that forms centre on; 1024 by 768 unless set.
void SetScreenSize(TSize size);

// Changes posted from other threads that are waiting for Application->ProcessMessages.
int PendingChanges();

} // namespace headless
