# icqbridge_discover_tests(TARGET [gtest_discover_tests arguments...])
#
# Registers a GoogleTest program's tests so that ctest runs each one inside a private network
# namespace that has only the loopback interface (netns-run.sh: "unshare -rn", then
# "ip link set lo up"). Where no namespace can be made, each test is reported as skipped, with
# the reason in its output. Listing the tests runs the program directly.
set(ICQBRIDGE_NETNS_RUN ${CMAKE_CURRENT_LIST_DIR}/netns-run.sh CACHE INTERNAL "the private network wrapper")

function(icqbridge_discover_tests target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  set(launcher /bin/sh ${ICQBRIDGE_NETNS_RUN})
  # gtest_discover_tests puts the target's emulator before the program, for the listing and
  # for every test; CMake 3.29 and later call it the test launcher.
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    set_property(TARGET ${target} PROPERTY TEST_LAUNCHER ${launcher})
  else()
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
  endif()
  gtest_discover_tests(${target} ${ARG_UNPARSED_ARGUMENTS}
                       PROPERTIES SKIP_RETURN_CODE 77 ${ARG_PROPERTIES})
endfunction()
