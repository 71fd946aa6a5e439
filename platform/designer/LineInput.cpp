/*
 * Delivers command lines from a stream or from a person at a prompt, reporting Line, TooLong or
 * End. With DESIGNER_LINE_EDITING the prompt reads through libedit and keeps a history; otherwise
 * it prints its text and hands over to the stream reader.
 */
#include "LineInput.h"

#include <iostream>

#ifdef DESIGNER_LINE_EDITING
#include <cstdio>
#include <cstdlib>

#include <editline/readline.h>
#endif

LineRead ReadLine(std::istream &in, std::string &line) {
  line.clear();
  bool tooLong = false;
  std::istream::int_type c;
  while ((c = in.get()) != std::istream::traits_type::eof()) {
    if (c == '\n') break;
    // Bytes past the limit are read but dropped, so the next call starts on a fresh line.
    if (line.size() < MaxLineLength)
      line += static_cast<char>(c);
    else
      tooLong = true;
  }
  // A last line without a line break still counts as a line; End comes on the call after it.
  if (c == std::istream::traits_type::eof() && line.empty() && !tooLong) return LineRead::End;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (tooLong) {
    line.clear();
    return LineRead::TooLong;
  }
  return LineRead::Line;
}

#ifdef DESIGNER_LINE_EDITING

Prompt::Prompt(std::string prompt) : prompt_(std::move(prompt)) {
  rl_readline_name = "designer";
}

Prompt::~Prompt() {
  clear_history();
}

LineRead Prompt::Read(std::string &line) {
  char *text = readline(prompt_.c_str());
  if (!text) return LineRead::End;
  // readline allocates its result, so the text is copied before it is freed.
  line = text;
  std::free(text);
  if (line.size() > MaxLineLength) {
    line.clear();
    return LineRead::TooLong;
  }
  if (!line.empty()) add_history(line.c_str());
  return LineRead::Line;
}

#else

Prompt::Prompt(std::string prompt) : prompt_(std::move(prompt)) {}

Prompt::~Prompt() = default;

LineRead Prompt::Read(std::string &line) {
  std::cout << prompt_ << std::flush;
  return ReadLine(std::cin, line);
}

#endif
