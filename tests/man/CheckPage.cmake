# Renders one man page of docs/man as a reader's man would, 80 columns wide with groff's
# warnings on, and checks that it renders without a warning, that every variable of its
# template was filled, and that it has each section a page of an installed program needs.
#   PAGE  the page (NAME.1 or its template NAME.1.in)
#   MAN   the man program
#   WORK  a folder for the filled template
#   VERSION  the project's version
if(NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "no page ${PAGE}")
endif()
get_filename_component(name "${PAGE}" NAME)
string(REGEX REPLACE "\\.in$" "" name "${name}")
file(READ "${PAGE}" text)
if(PAGE MATCHES "\\.in$")
  # What cmake/TalvaneManPages.cmake fills in, as it does for the first designer host.
  set(PROJECT_VERSION ${VERSION})
  set(DESIGNER_NAME designer40)
  set(DESIGNER_NAME_UPPER DESIGNER40)
  set(DESIGNER_GENERATION 40)
  set(DESIGNER_SUFFIX .bpl)
  set(DESIGNER_PACKAGE Lumenfold.bpl)
  set(DESIGNER_OTHER designer30)
  string(CONFIGURE "${text}" text @ONLY)
endif()
string(REGEX MATCH "@[A-Za-z_]+@" unfilled "${text}")
if(unfilled)
  message(FATAL_ERROR "${name}: ${unfilled} is not filled in")
endif()
file(MAKE_DIRECTORY "${WORK}")
set(filled "${WORK}/${name}")
file(WRITE "${filled}" "${text}")

execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MANPAGER=cat PAGER=cat LC_ALL=C
                        "${MAN}" --warnings -l "${filled}"
                RESULT_VARIABLE result OUTPUT_VARIABLE shown ERROR_VARIABLE warnings)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name}: man failed (${result}):\n${warnings}")
endif()
if(NOT warnings STREQUAL "")
  message(FATAL_ERROR "${name}: man warns:\n${warnings}")
endif()
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES
                "SEE ALSO")
  if(NOT shown MATCHES "(^|\n)${section}\n")
    message(FATAL_ERROR "${name}: no section ${section} in\n${shown}")
  endif()
endforeach()
# Rendered in the C locale, every character is one byte.
string(REPLACE ";" "," lines "${shown}")
string(REPLACE "\n" ";" lines "${lines}")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(length GREATER 80)
    message(FATAL_ERROR "${name}: a line of ${length} columns:\n${line}")
  endif()
endforeach()
message(STATUS "${name}: renders without warnings, with every section")
