# The steps of the consumer test, run with cmake -P:
#   STEP=install: installs BUILD_DIR into a fresh PREFIX and checks that the package's files
#                 are there (CMAKEDIR and INCLUDEDIR relative to PREFIX).
#   STEP=build:   configures SOURCE_DIR in a fresh CONSUMER_BUILD_DIR against PREFIX with the
#                 given generator, build type, compilers and flags, and builds it.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  foreach(file ${CMAKEDIR}/TalvaneConfig.cmake ${CMAKEDIR}/TalvaneConfigVersion.cmake
               ${INCLUDEDIR}/Talvane.h ${INCLUDEDIR}/ICQAPICalls.h ${INCLUDEDIR}/vcl/Classes.h)
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "the install has no ${file}")
    endif()
  endforeach()
elseif(STEP STREQUAL "build")
  file(REMOVE_RECURSE ${CONSUMER_BUILD_DIR})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${CONSUMER_BUILD_DIR} -G ${GENERATOR}
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${PREFIX}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DCMAKE_C_FLAGS=${C_FLAGS} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
      -DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}
      # Only the install may satisfy find_package, not a package registry or the system.
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
  run(${CMAKE_COMMAND} --build ${CONSUMER_BUILD_DIR})
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
