// The Exerciser: one window for trying the TTalvane component by hand.
#include "main.h"

#include <TalvaneVersion.h>
#include <vcl/Forms.h>

#include <cstdio>
#include <string_view>

namespace {

constexpr const char *kUsage =
    "Usage: Exerciser [--help | --version]\n"
    "Opens one window for trying the TTalvane component by hand: every query, send and state\n"
    "call of the component behind a button, and the client's notifications in a log. It talks\n"
    "to the running IM client (icqsim, icqbridge) through the client API library; set\n"
    "ICQMAPI_SOCKET=PATH when the client does not use the default socket.\n"
    "\n"
    "  --help     show this and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when the window is closed; 1 when no window can be opened (no display);\n"
    "2 for a wrong command line.\n";

} // namespace

// Any argument ends the run inside the first block, with status 0 or 2; the window opens only when
// there are none.
int main(int argc, char **argv) {
  // Answered before the window system is touched, so that they work without a display.
  if (argc > 1) {
    const std::string_view option = argv[1];
    if (argc == 2 && (option == "--help" || option == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && option == "--version") {
      std::printf("Exerciser %s\n", TALVANE_VERSION_STRING);
      return 0;
    }
    // A known option that gets this far has more words after it, so argv[2] exists and is the
    // unexpected one: "--help x" reports 'x', while "--bogus x" reports '--bogus'.
    const bool known = option == "--help" || option == "-h" || option == "--version";
    std::fprintf(stderr,
                 "Exerciser: unexpected argument '%s'\nRun with --help for more information.\n",
                 argv[known ? 2 : 1]);
    // Status 2 keeps a wrong command line apart from 1, which the usage text gives to a missing
    // display.
    return 2;
  }
  Application->Initialize();
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
