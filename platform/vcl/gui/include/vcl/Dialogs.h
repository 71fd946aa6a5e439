// Message boxes.
#pragma once

#include <vcl/SysUtils.h>

#include <initializer_list>
#include <vector>

// The kind of a message box; it gives the icon and, but for mtCustom, the title.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

enum TMsgDlgIcon { miNone, miWarning, miError, miInformation, miQuestion };

// What the user answered.
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// A message box as the backend receives it.
struct TMessageBox {
  TMsgDlgType Type = mtCustom;
  String Title;
  String Text;
  TMsgDlgIcon Icon = miNone;
  TMsgDlgButtons Buttons;
};

// A plain box: no icon, one OK button, the application's title.
void ShowMessage(const String &Msg);

// A box of the given kind, titled by its kind ("Information", "Warning", "Error",
// "Confirm"; the application's title for mtCustom). HelpCtx is accepted and ignored.
TModalResult MessageDlg(const String &Msg, TMsgDlgType DlgType, const TMsgDlgButtons &Buttons,
                        int HelpCtx);
