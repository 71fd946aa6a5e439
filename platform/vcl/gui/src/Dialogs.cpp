#include "drivers/Backend.h"

#include <vcl/Dialogs.h>
#include <vcl/Forms.h>

namespace {

struct KindRow {
  TMsgDlgType Type;
  const char *Title; // null: the application's title
  TMsgDlgIcon Icon;
};

const KindRow KindTable[] = {
    {mtWarning, "Warning", miWarning},
    {mtError, "Error", miError},
    {mtInformation, "Information", miInformation},
    {mtConfirmation, "Confirm", miQuestion},
    {mtCustom, nullptr, miNone},
};

} // namespace

TModalResult MessageDlg(const String &Msg, TMsgDlgType DlgType, const TMsgDlgButtons &Buttons,
                        int /* HelpCtx */) {
  TMessageBox box;
  box.Type = DlgType;
  box.Text = Msg;
  box.Buttons = Buttons.empty() ? TMsgDlgButtons{mbOK} : Buttons;
  box.Title = Application->Title;
  for (const KindRow &row : KindTable)
    if (row.Type == DlgType) {
      if (row.Title) box.Title = row.Title;
      box.Icon = row.Icon;
    }
  return LinkedBackend().Dialogs().ShowMessageBox(box);
}

void ShowMessage(const String &Msg) {
  MessageDlg(Msg, mtCustom, {mbOK}, 0);
}
