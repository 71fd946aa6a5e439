// Line editing and history for the console at a terminal.
#pragma once

#include <memory>
#include <string>

namespace icqsim {

// Reads the console at a terminal on a thread of its own, with line editing and history, and
// hands each finished line on through a pipe that takes standard input's place, so that the
// server reads typed lines as it reads piped ones. Output to standard output and standard
// error clears the line being edited first and draws the prompt and the line again after, so
// the prompt comes back after lines that arrive on their own.
class LineEditor {
public:
  LineEditor();
  ~LineEditor(); // stops, as Stop does
  LineEditor(const LineEditor &) = delete;
  LineEditor &operator=(const LineEditor &) = delete;

  // False when this build has no line editing.
  static bool Available();
  // Takes over the terminal on standard input; false, with nothing changed, when it cannot.
  // Call it after the stop signals are blocked, so that the editing thread keeps them blocked.
  bool Start(const std::string &prompt);
  // Gives the terminal back as it was.
  void Stop();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace icqsim
