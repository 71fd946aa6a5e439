// A form with a TTalvane, built with pkg-config's flags for talvane-gui alone: the forms
// layer's application object and controls link, and their properties hold what is set. No
// window is shown, so it needs no display.
#include <Talvane.h>
#include <vcl/Forms.h>
#include <vcl/StdCtrls.h>

#include <cstdio>

int main() {
  int failures = 0;
  auto check = [&](bool ok, const char *what) {
    if (!ok) {
      std::printf("failed: %s\n", what);
      ++failures;
    }
  };
  Application->Title = "pkg-config check";
  check(String(Application->Title) == "pkg-config check", "the application's title");
  {
    TForm form(nullptr);
    form.Caption = "Online";
    auto *talvane = new TTalvane(&form);
    auto *button = new TButton(&form);
    button->Caption = "Refresh";
    check(String(form.Caption) == "Online", "the form's caption");
    check(String(button->Caption) == "Refresh", "the button's caption");
    // No client runs here: the version is 0, as the component reports it then.
    check(talvane->GetVersion() == 0, "the version without a client");
  }
  if (failures == 0) std::printf("talvane-gui: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
