// The designer host of one framework generation. Each argument is one command; with no
// arguments (or the single argument "-") commands are read from standard input, one a line.
// The exit status is 1 when any command failed.
#include "Designer.h"

#include <filesystem>
#include <iostream>
#include <string>

#ifndef DESIGNER_VERSION
#define DESIGNER_VERSION "0"
#endif

int main(int argc, char **argv) {
  const std::string first = argc > 1 ? argv[1] : "-";
  if (first == "--version") {
    std::cout << std::filesystem::path(argv[0]).filename().string() << " " DESIGNER_VERSION "\n";
    return 0;
  }
  if (first == "--help" || first == "-h") {
    std::cout << "Usage: " << argv[0] << " [COMMAND]...\n"
              << "       " << argv[0] << " --version\n"
              << "Runs each argument as a command, or reads commands from standard input.\n"
              << "Commands:\n";
    TDesigner(std::cout, std::cerr).WriteHelp(std::cout);
    return 0;
  }

  bool ok = true;
  {
    TDesigner designer(std::cout, std::cerr);
    if (argc == 1 || (argc == 2 && first == "-")) {
      std::string line;
      while (!designer.QuitRequested() && std::getline(std::cin, line))
        ok = designer.Execute(line) && ok;
    } else {
      for (int i = 1; i < argc && !designer.QuitRequested(); ++i)
        ok = designer.Execute(argv[i]) && ok;
    }
  }
  return ok ? 0 : 1;
}
