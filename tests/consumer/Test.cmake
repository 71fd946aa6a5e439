# Installs the build tree into a fresh prefix, then configures and builds the consumer project
# in this folder against it with the same compiler and flags, and runs its programs. The
# install step only copies what the build made, so nothing is rebuilt while the tests run.
if(NOT TALVANE_INSTALL)
  return()
endif()

set(talvane_consumer_dir ${CMAKE_BINARY_DIR}/tests/consumer)
set(talvane_consumer_steps ${CMAKE_CURRENT_LIST_DIR}/Steps.cmake)

add_test(NAME consumer.install
         COMMAND ${CMAKE_COMMAND} -DSTEP=install -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DPREFIX=${talvane_consumer_dir}/prefix -DCMAKEDIR=${TALVANE_INSTALL_CMAKEDIR}
                 -DINCLUDEDIR=${TALVANE_INSTALL_INCLUDEDIR} -P ${talvane_consumer_steps})
set_tests_properties(consumer.install PROPERTIES FIXTURES_SETUP talvane_installed)

add_test(NAME consumer.build
         COMMAND ${CMAKE_COMMAND} -DSTEP=build -DSOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
                 -DCONSUMER_BUILD_DIR=${talvane_consumer_dir}/build
                 -DPREFIX=${talvane_consumer_dir}/prefix
                 "-DGENERATOR=${CMAKE_GENERATOR}" -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
                 -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                 "-DC_FLAGS=${CMAKE_C_FLAGS}" "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}"
                 "-DEXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                 -P ${talvane_consumer_steps})
set_tests_properties(consumer.build PROPERTIES FIXTURES_REQUIRED talvane_installed
                                               FIXTURES_SETUP talvane_consumer)

foreach(generation 40 30)
  add_test(NAME consumer.run${generation}
           COMMAND ${talvane_consumer_dir}/build/consumer${generation})
  set_tests_properties(consumer.run${generation} PROPERTIES
    FIXTURES_REQUIRED talvane_consumer
    ENVIRONMENT "ICQMAPI_SOCKET=/nonexistent/talvane/icq.sock"
    PASS_REGULAR_EXPRESSION "consumer of generation ${generation}: all checks passed")
endforeach()
