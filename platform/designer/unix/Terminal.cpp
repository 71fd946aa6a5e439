/*
 * Asks the system whether standard input is a terminal; isatty answers 1 if so.
 */
#include "../LineInput.h"

#include <unistd.h>

bool StandardInputIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}
