/*
 * Reports whether standard input is a character device, such as a console.
 */
#include "../LineInput.h"

#include <io.h>

#include <cstdio>

bool StandardInputIsTerminal() {
  return _isatty(_fileno(stdin)) != 0;
}
