// The Exerciser: one window for trying the TTalvane component by hand.
#include "main.h"

#include <vcl/Forms.h>

int main() {
  Application->Initialize();
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
