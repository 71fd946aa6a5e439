# GoogleTest: Debian's installed libraries natively, or built from Debian's googletest sources
# where the installed ones do not fit (the -m32 build). Either way the GTest:: targets exist.
if(TALVANE_GTEST_FROM_SOURCE)
  # The sources' folder: TALVANE_GTEST_SOURCE_DIR when given, else where Debian's googletest
  # package puts them. They are the host's files, also in a cross build (hence no root path).
  find_path(TALVANE_GTEST_SOURCE_DIR NAMES googlemock/CMakeLists.txt
            PATHS /usr/src/googletest NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
            DOC "The GoogleTest sources that TALVANE_GTEST_FROM_SOURCE builds")
  if(NOT TALVANE_GTEST_SOURCE_DIR)
    message(FATAL_ERROR "TALVANE_GTEST_FROM_SOURCE: no GoogleTest sources found; install them "
                        "(scripts/install-deps.sh test) or set TALVANE_GTEST_SOURCE_DIR")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TALVANE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL
                   SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
