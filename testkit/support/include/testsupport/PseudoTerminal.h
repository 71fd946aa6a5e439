// A program on the far side of a pseudo-terminal, as a person at a terminal runs it: keys
// typed into it, the screen it draws read back. Unix only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class PseudoTerminal {
public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts program with args; environment is set for the program only.
  explicit PseudoTerminal(const std::string &program, const std::vector<std::string> &args = {},
                          const Environment &environment = {});
  // Kills the program if it is still running.
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal &) = delete;
  PseudoTerminal &operator=(const PseudoTerminal &) = delete;

  bool Started() const { return pid_ > 0; }
  // Types keys, whole; false when they could not all be written.
  bool Type(const std::string &keys);
  // Waits for text to appear on the screen after what was found last; true when it did.
  bool WaitFor(const std::string &text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::string &Screen() const { return screen_; }
  // Waits until the program reads its terminal key by key (a line editor's raw mode), as it
  // does once it shows its prompt. A key typed before that is seen by the terminal's own line
  // discipline: the end-of-input key, there, is no key at all for a line editor.
  bool WaitForRawInput(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Signal(int signal);
  // Waits for the program's end: its exit code, or 128 + the signal that ended it. A program
  // still running at the timeout is killed, so a test that waits on it fails instead of hanging.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = 0;
  bool waited_ = false;
  std::string screen_;
  std::size_t from_ = 0;
};

} // namespace testsupport
