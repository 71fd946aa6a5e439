#include "Widget.h"

#include <algorithm>

namespace win32_backend {
namespace {

struct IconRow {
  TMsgDlgIcon icon;
  UINT style;
};

const IconRow IconTable[] = {
    {miNone, 0},
    {miWarning, MB_ICONWARNING},
    {miError, MB_ICONERROR},
    {miInformation, MB_ICONINFORMATION},
    {miQuestion, MB_ICONQUESTION},
};

// The system's button sets, each with its buttons in the order it shows them.
struct ButtonSetRow {
  UINT style;
  TMsgDlgButtons buttons;
};

const ButtonSetRow ButtonSetTable[] = {
    {MB_OK, {mbOK}},
    {MB_OKCANCEL, {mbOK, mbCancel}},
    {MB_YESNO, {mbYes, mbNo}},
    {MB_YESNOCANCEL, {mbYes, mbNo, mbCancel}},
};

const UINT DefaultButtonStyles[] = {MB_DEFBUTTON1, MB_DEFBUTTON2, MB_DEFBUTTON3};

bool Has(const TMsgDlgButtons &buttons, TMsgDlgBtn button) {
  return std::find(buttons.begin(), buttons.end(), button) != buttons.end();
}

class Win32Dialogs : public DialogDriver {
public:
  TModalResult ShowMessageBox(const TMessageBox &box) override {
    HWND owner = GetActiveWindow();
    return ModalResultOf(
        MessageBoxA(owner, box.Text.c_str(), box.Title.c_str(), MessageBoxStyle(box)));
  }
};

} // namespace

UINT MessageBoxStyle(const TMessageBox &box) {
  UINT style = MB_OK;
  for (const IconRow &row : IconTable)
    if (row.icon == box.Icon) style = row.style;

  const TMsgDlgButtons &asked = box.Buttons;
  const ButtonSetRow *set = &ButtonSetTable[0];
  if (Has(asked, mbYes) || Has(asked, mbNo))
    set = &ButtonSetTable[Has(asked, mbCancel) ? 3 : 2];
  else if (Has(asked, mbCancel))
    set = &ButtonSetTable[1];
  style |= set->style;

  // The first button asked for is the default, where the set has it.
  if (!asked.empty()) {
    auto found = std::find(set->buttons.begin(), set->buttons.end(), asked.front());
    if (found != set->buttons.end()) style |= DefaultButtonStyles[found - set->buttons.begin()];
  }
  return style;
}

TModalResult ModalResultOf(int id) {
  switch (id) {
  case IDOK:
    return mrOk;
  case IDCANCEL:
    return mrCancel;
  case IDYES:
    return mrYes;
  case IDNO:
    return mrNo;
  // MessageBoxA returns 0 when it fails to show the box.
  case 0:
    return mrNone;
  default:
    return mrCancel;
  }
}

DialogDriver &Dialogs() {
  static Win32Dialogs dialogs;
  return dialogs;
}

} // namespace win32_backend
