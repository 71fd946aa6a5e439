# GoogleTest: Debian's installed libraries natively, or built from Debian's googletest sources
# where the installed ones do not fit (the -m32 build). Either way the GTest:: targets exist.
if(TALVANE_GTEST_FROM_SOURCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
  add_library(GTest::gmock ALIAS gmock)
  add_library(GTest::gmock_main ALIAS gmock_main)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
