// Command lines from a file, standard input or a person at a terminal.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

// The longest command line taken; a longer one is skipped to its end, so that a file without
// line breaks cannot fill the memory.
inline constexpr std::size_t MaxLineLength = std::size_t{64} * 1024;

enum class LineRead { Line, TooLong, End };

// The next line without its line break (LF or CR LF).
LineRead ReadLine(std::istream &in, std::string &line);

// Whether standard input is a terminal (unix/ and win32/Terminal.cpp).
bool StandardInputIsTerminal();

// Reads lines at a terminal after a prompt; with line editing and a history where the build
// has libedit.
class Prompt {
public:
  explicit Prompt(std::string prompt);
  ~Prompt();
  Prompt(const Prompt &) = delete;
  Prompt &operator=(const Prompt &) = delete;

  LineRead Read(std::string &line);

private:
  std::string prompt_;
};
