// A form with a TTalvane: a window that shows how many contacts are online, kept up to date
// by the client's notifications.
#include <Talvane.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

class TMyForm : public TForm {
public:
  explicit TMyForm(TComponent *AOwner)
      : TForm(AOwner), lblOnline(new TLabel(this)), Talvane(new TTalvane(this)) {
    Caption = "Online";
    SetBounds(200, 200, 320, 120);
    lblOnline->SetParent(this);
    lblOnline->SetBounds(16, 16, 280, 24);
    lblOnline->AutoSize = false;
    lblOnline->Caption = "Waiting for the client...";
    Talvane->OnOnlineListChange = TOnlineListChangeEvent(this, &TMyForm::ListChanged);
    if (Talvane->RegisterNotify()) // events arrive from now on, on the client library's thread
      ListChanged(0);
  }

private:
  void ListChanged(int /* iType */) {
    TObjectList online; // deletes the users the component appends when it goes
    int count = 0;
    if (Talvane->GetOnlineListDetails(count, online)) {
      String names;
      for (TObject *user : online)
        names += " " + static_cast<TUserData *>(user)->Nickname;
      // The framework carries the change to the GUI thread.
      lblOnline->Caption = IntToStr(count) + " online:" + names;
    }
  }

  TLabel *lblOnline;
  // Created after the label its handler uses: a form destroys its components last first.
  TTalvane *Talvane;
};

TMyForm *MyForm = nullptr;

int main() {
  Application->Initialize();
  Application->CreateForm(MyForm); // owned by the application, which deletes it after Run
  Application->Run();
  return 0;
}
