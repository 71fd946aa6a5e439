// A console program that prints the client's events as they arrive, until its input ends
// (Ctrl-D). Point it at a client with ICQMAPI_SOCKET=PATH, e.g. at an icqsim.
#include "EventPrinter.h"

#include <TalvaneVersion.h>

#include <iostream>
#include <string>

int main() {
  std::cout << "Talvane " TALVANE_VERSION_STRING "\n";
  TEventPrinter printer(std::cout);
  if (!printer.Start()) {
    std::cerr << "no IM client is running (or it refused the subscription)\n";
    return 1;
  }
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
