// The child that the library's test drives, one behaviour per first argument:
//   lines      copies each line of standard input to standard output; "error TEXT" writes TEXT
//              to standard error instead, "flood N" writes N short lines and then "flooded",
//              "exit N" ends with exit code N; the end of the input ends with 0
//   args A...  writes each argument on a line of its own
//   exit N     ends at once with exit code N
//   stubborn   says "ready", then neither reads its input nor ends on SIGTERM
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::cout << std::unitbuf;
  std::cerr << std::unitbuf;
  if (mode == "lines") {
    for (std::string line; std::getline(std::cin, line);) {
      if (line.rfind("error ", 0) == 0)
        std::cerr << line.substr(6) << '\n';
      else if (line.rfind("exit ", 0) == 0)
        return std::atoi(line.c_str() + 5);
      else if (line.rfind("flood ", 0) == 0) {
        std::cout << std::nounitbuf;
        for (long i = std::atol(line.c_str() + 6); i > 0; --i)
          std::cout << "x\n";
        std::cout << "flooded\n" << std::flush << std::unitbuf;
      } else
        std::cout << line << '\n';
    }
    return 0;
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i)
      std::cout << argv[i] << '\n';
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "stubborn") {
    std::signal(SIGTERM, SIG_IGN);
    std::cout << "ready\n";
    for (;;)
      std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::cerr << "usage: support_echo_helper lines | args A... | exit N | stubborn\n";
  return 2;
}
