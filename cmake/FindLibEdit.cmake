# libedit, the line editor with a readline interface, for the programs that read commands at a
# terminal (icqsim's console, the designer's prompt).
#
#   find_package(LibEdit)
#
# Found where pkg-config knows libedit and a program that uses its readline interface links
# with this build's flags: Debian's 64-bit library does not serve the -m32 build, which then goes
# without it. Windows builds go without it too. Sets LibEdit_FOUND and makes the imported target
# LibEdit::LibEdit; its users include <editline/readline.h>.
include(FindPackageHandleStandardArgs)

if(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(PC_LIBEDIT QUIET IMPORTED_TARGET libedit)
  endif()
  if(PC_LIBEDIT_FOUND)
    # Every call that the two programs make, so that a library without one of them is left out.
    include(CheckCXXSourceCompiles)
    include(CMakePushCheckState)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_LIBRARIES PkgConfig::PC_LIBEDIT)
    set(CMAKE_REQUIRED_QUIET ON)
    check_cxx_source_compiles([[
#include <cstdio>
#include <cstdlib>
#include <editline/readline.h>
static void OnLine(char *line) { std::free(line); }
int main() {
  rl_readline_name = "check";
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
  rl_instream = stdin;
  rl_outstream = stdout;
  rl_callback_handler_install("> ", &OnLine);
  rl_callback_read_char();
  rl_forced_update_display();
  rl_callback_handler_remove();
  char *line = readline("> ");
  add_history("line");
  clear_history();
  std::free(line);
  return 0;
}]] TALVANE_LIBEDIT_LINKS)
    cmake_pop_check_state()
  endif()
endif()

find_package_handle_standard_args(LibEdit REQUIRED_VARS PC_LIBEDIT_LINK_LIBRARIES TALVANE_LIBEDIT_LINKS
                                  VERSION_VAR PC_LIBEDIT_VERSION)

if(LibEdit_FOUND AND NOT TARGET LibEdit::LibEdit)
  add_library(LibEdit::LibEdit INTERFACE IMPORTED)
  target_link_libraries(LibEdit::LibEdit INTERFACE PkgConfig::PC_LIBEDIT)
endif()
