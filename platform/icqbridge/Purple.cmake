# SPDX-License-Identifier: GPL-2.0-or-later
# Finds libpurple for icqbridge and sets TALVANE_BUILD_BRIDGE: on by default where a libpurple
# that links with this build's flags is found (the 64-bit library does not serve the -m32
# build), and forced off where none is.
find_package(PkgConfig QUIET)
set(_talvane_purple_usable OFF)
if(PKG_CONFIG_FOUND AND NOT WIN32)
  pkg_check_modules(PURPLE QUIET IMPORTED_TARGET GLOBAL purple)
  if(PURPLE_FOUND)
    include(CheckCSourceCompiles)
    set(CMAKE_REQUIRED_INCLUDES ${PURPLE_INCLUDE_DIRS})
    set(CMAKE_REQUIRED_LIBRARIES ${PURPLE_LINK_LIBRARIES})
    check_c_source_compiles("#include <purple.h>
int main(void) { return purple_core_get_version() != 0; }" TALVANE_PURPLE_LINKS)
    unset(CMAKE_REQUIRED_INCLUDES)
    unset(CMAKE_REQUIRED_LIBRARIES)
    if(TALVANE_PURPLE_LINKS)
      set(_talvane_purple_usable ON)
    endif()
  endif()
endif()
option(TALVANE_BUILD_BRIDGE "Build icqbridge, which serves the client library from a real IM account through libpurple"
       ${_talvane_purple_usable})
if(TALVANE_BUILD_BRIDGE AND NOT _talvane_purple_usable)
  message(STATUS "icqbridge: no libpurple (pkg-config purple) that links with this build; not built")
  set(TALVANE_BUILD_BRIDGE OFF CACHE BOOL "" FORCE)
endif()
message(STATUS "icqbridge (libpurple): ${TALVANE_BUILD_BRIDGE}")
