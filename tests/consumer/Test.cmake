# Installs the build tree into a fresh prefix, then configures and builds the consumer project
# in this folder and the examples against it with the same compiler and flags, and runs their
# programs; builds programs with pkg-config's flags alone; and checks the shared libraries'
# SONAMEs and the installed programs' versions and man pages. The install step only copies
# what the build made, so nothing is rebuilt while the tests run.
if(NOT TALVANE_INSTALL)
  return()
endif()

set(talvane_consumer_dir ${CMAKE_BINARY_DIR}/tests/consumer)
set(talvane_consumer_prefix ${talvane_consumer_dir}/prefix)
set(talvane_consumer_steps ${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

add_test(NAME consumer.install
         COMMAND ${CMAKE_COMMAND} -DSTEP=install -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DPREFIX=${talvane_consumer_prefix} -DCMAKEDIR=${TALVANE_INSTALL_CMAKEDIR}
                 -DINCLUDEDIR=${TALVANE_INSTALL_INCLUDEDIR} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                 -DMANDIR=${CMAKE_INSTALL_MANDIR} -DDOCDIR=${CMAKE_INSTALL_DOCDIR}
                 -DGUI=$<TARGET_EXISTS:vclgui40> -P ${talvane_consumer_steps})
set_tests_properties(consumer.install PROPERTIES FIXTURES_SETUP talvane_installed)

find_program(TALVANE_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
set(talvane_shared_libraries ICQMAPI vcl40 vcl30)
if(TARGET vclgui40)
  list(APPEND talvane_shared_libraries vclgui40)
endif()
add_test(NAME consumer.soname
         COMMAND ${CMAKE_COMMAND} -DSTEP=soname -DPREFIX=${talvane_consumer_prefix}
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR} "-DLIBRARIES=${talvane_shared_libraries}"
                 -DVERSION=${PROJECT_VERSION} -DREADELF=${TALVANE_READELF}
                 -P ${talvane_consumer_steps})
add_test(NAME consumer.programs
         COMMAND ${CMAKE_COMMAND} -DSTEP=programs -DPREFIX=${talvane_consumer_prefix}
                 -DMANDIR=${CMAKE_INSTALL_MANDIR} -DVERSION=${PROJECT_VERSION}
                 -P ${talvane_consumer_steps})
set_tests_properties(consumer.soname consumer.programs PROPERTIES
                     FIXTURES_REQUIRED talvane_installed)

# The consumer project and the examples, each configured and built against the install.
set(talvane_consumer_build_args
    "-DGENERATOR=${CMAKE_GENERATOR}" -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    "-DC_FLAGS=${CMAKE_C_FLAGS}" "-DEXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
    -DPREFIX=${talvane_consumer_prefix})
add_test(NAME consumer.build
         COMMAND ${CMAKE_COMMAND} -DSTEP=build -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
                 -DCONSUMER_BUILD_DIR=${talvane_consumer_dir}/build
                 ${talvane_consumer_build_args} "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
                 -P ${talvane_consumer_steps})
set_tests_properties(consumer.build PROPERTIES FIXTURES_REQUIRED talvane_installed
                                               FIXTURES_SETUP talvane_consumer)
add_test(NAME consumer.examples
         COMMAND ${CMAKE_COMMAND} -DSTEP=build -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/examples
                 -DCONSUMER_BUILD_DIR=${talvane_consumer_dir}/examples
                 ${talvane_consumer_build_args}
                 "-DCXX_FLAGS=${CMAKE_CXX_FLAGS} -Wall -Wextra -Werror"
                 -P ${talvane_consumer_steps})
set_tests_properties(consumer.examples PROPERTIES FIXTURES_REQUIRED talvane_installed
                                                  FIXTURES_SETUP talvane_examples)

foreach(generation 40 30)
  add_test(NAME consumer.run${generation}
           COMMAND ${talvane_consumer_dir}/build/consumer${generation})
  set_tests_properties(consumer.run${generation} PROPERTIES
    FIXTURES_REQUIRED talvane_consumer
    ENVIRONMENT "ICQMAPI_SOCKET=/nonexistent/talvane/icq.sock"
    PASS_REGULAR_EXPRESSION "consumer of generation ${generation}: all checks passed")
endforeach()

# The installed test kit: the fixture with the installed icqsim, and the event recorder.
add_test(NAME consumer.kit COMMAND ${talvane_consumer_dir}/build/kit_check)
set_tests_properties(consumer.kit PROPERTIES
  FIXTURES_REQUIRED talvane_consumer
  PASS_REGULAR_EXPRESSION "test kit: all checks passed")

# The console example's own test, with the installed icqsim through the installed fixture.
add_test(NAME consumer.examples.event_printer
         COMMAND ${talvane_consumer_dir}/examples/event_printer_test)
set_tests_properties(consumer.examples.event_printer PROPERTIES
  FIXTURES_REQUIRED talvane_examples
  PASS_REGULAR_EXPRESSION "event printer against icqsim: all checks passed")

# Programs built with nothing but pkg-config's flags: the consumer through talvane, a C
# program through icqmapi, a form through talvane-gui.
find_program(TALVANE_PKG_CONFIG pkg-config REQUIRED)
set(talvane_pkgconfig_cases
    "talvane|${CMAKE_CURRENT_LIST_DIR}/Consumer.cpp|${CMAKE_CXX_FLAGS} -DEXPECTED_GENERATION=40 -DEXPECTED_VERSION=\\\"${PROJECT_VERSION}\\\"|consumer of generation 40: all checks passed"
    "icqmapi|${CMAKE_CURRENT_LIST_DIR}/ApiCheck.c|${CMAKE_C_FLAGS} -std=c11|icqmapi from C: all checks passed")
if(TARGET vclgui40)
  list(APPEND talvane_pkgconfig_cases
       "talvane-gui|${CMAKE_CURRENT_LIST_DIR}/FormCheck.cpp|${CMAKE_CXX_FLAGS}|talvane-gui: all checks passed")
endif()
foreach(case ${talvane_pkgconfig_cases})
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 package)
  list(GET case 1 source)
  list(GET case 2 flags)
  list(GET case 3 expected)
  set(program ${talvane_consumer_dir}/pkgconfig/${package})
  add_test(NAME consumer.pkgconfig.${package}.build
           COMMAND ${CMAKE_COMMAND} -DSTEP=pkgconfig -DPACKAGE=${package} -DSOURCE=${source}
                   -DOUTPUT=${program} -DPREFIX=${talvane_consumer_prefix}
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DPKG_CONFIG=${TALVANE_PKG_CONFIG}
                   -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                   "-DEXTRA_FLAGS=${flags} ${CMAKE_EXE_LINKER_FLAGS}" -P ${talvane_consumer_steps})
  set_tests_properties(consumer.pkgconfig.${package}.build PROPERTIES
                       FIXTURES_REQUIRED talvane_installed
                       FIXTURES_SETUP talvane_pkgconfig_${package})
  add_test(NAME consumer.pkgconfig.${package}.run COMMAND ${program})
  set_tests_properties(consumer.pkgconfig.${package}.run PROPERTIES
    FIXTURES_REQUIRED talvane_pkgconfig_${package}
    ENVIRONMENT "ICQMAPI_SOCKET=/nonexistent/talvane/icq.sock"
    PASS_REGULAR_EXPRESSION "${expected}")
endforeach()
