# The steps of the consumer test, run with cmake -P:
#   STEP=install:   installs BUILD_DIR into a fresh PREFIX and checks that the package's files
#                   are there (CMAKEDIR, INCLUDEDIR, LIBDIR, MANDIR, DOCDIR relative to PREFIX;
#                   GUI says whether the forms layer was built).
#   STEP=soname:    checks with READELF that each of LIBRARIES (lib<name>.so in PREFIX/LIBDIR)
#                   carries the SONAME lib<name>.so.MAJOR of VERSION.
#   STEP=programs:  checks that PREFIX's icqsim shows VERSION with --version, and that its man
#                   page names every option its --help lists.
#   STEP=build:     configures SOURCE_DIR in a fresh CONSUMER_BUILD_DIR against PREFIX with the
#                   given generator, build type, compilers and flags, and builds it.
#   STEP=pkgconfig: compiles SOURCE (a C or C++ program, by its extension) into OUTPUT with the
#                   flags that pkg-config gives for PACKAGE from PREFIX/LIBDIR/pkgconfig.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

# Runs a command and hands back its standard output in the variable out.
function(capture out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}\n${errors}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  set(files
      ${CMAKEDIR}/TalvaneConfig.cmake ${CMAKEDIR}/TalvaneConfigVersion.cmake
      ${INCLUDEDIR}/Talvane.h ${INCLUDEDIR}/ICQAPICalls.h ${INCLUDEDIR}/vcl/Classes.h
      ${INCLUDEDIR}/TalvaneVersion.h ${INCLUDEDIR}/FakeIcqApi.h ${INCLUDEDIR}/IcqSimFixture.h
      ${INCLUDEDIR}/EventRecorder.h ${INCLUDEDIR}/testsupport/ChildProcess.h
      ${LIBDIR}/pkgconfig/talvane.pc ${LIBDIR}/pkgconfig/icqmapi.pc
      ${MANDIR}/man1/icqsim.1 ${MANDIR}/man1/designer40.1 ${MANDIR}/man1/designer30.1
      ${MANDIR}/man1/icqconform.1 bin/icqconform
      ${DOCDIR}/LICENSE ${DOCDIR}/CHANGELOG.md)
  if(GUI)
    list(APPEND files ${INCLUDEDIR}/vcl/Forms.h ${INCLUDEDIR}/vcl/StdCtrls.h
         ${LIBDIR}/pkgconfig/talvane-gui.pc ${MANDIR}/man1/Exerciser.1)
  endif()
  foreach(file ${files})
    if(NOT EXISTS ${PREFIX}/${file})
      message(FATAL_ERROR "the install has no ${file}")
    endif()
  endforeach()
elseif(STEP STREQUAL "soname")
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  foreach(name ${LIBRARIES})
    set(library ${PREFIX}/${LIBDIR}/lib${name}.so)
    if(NOT EXISTS ${library})
      message(FATAL_ERROR "the install has no ${library}")
    endif()
    capture(dynamic ${READELF} -d ${library})
    if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[lib${name}\\.so\\.${major}\\]")
      message(FATAL_ERROR "lib${name}.so has not the SONAME lib${name}.so.${major}:\n${dynamic}")
    endif()
    if(NOT EXISTS ${PREFIX}/${LIBDIR}/lib${name}.so.${VERSION})
      message(FATAL_ERROR "the install has no lib${name}.so.${VERSION}")
    endif()
  endforeach()
elseif(STEP STREQUAL "programs")
  # The simulated client and the conformance kit: each shows the version, and its man page is
  # of that version and knows each option that --help shows.
  foreach(program icqsim icqconform)
    string(TOUPPER ${program} upper)
    capture(shown ${PREFIX}/bin/${program} --version)
    string(STRIP "${shown}" shown)
    if(NOT shown STREQUAL "${program} ${VERSION}")
      message(FATAL_ERROR "${program} --version shows '${shown}', not '${program} ${VERSION}'")
    endif()
    capture(help ${PREFIX}/bin/${program} --help)
    file(READ ${PREFIX}/${MANDIR}/man1/${program}.1 page)
    # troff writes a hyphen as \-; the page must know each option that --help shows.
    string(REPLACE "\\-" "-" page "${page}")
    string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
    list(REMOVE_DUPLICATES options)
    foreach(option ${options})
      string(FIND "${page}" "${option}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${program}'s man page does not describe ${option}")
      endif()
    endforeach()
    if(NOT page MATCHES "\\.TH ${upper} 1 [^\n]*${VERSION}")
      message(FATAL_ERROR "${program}'s man page is not of version ${VERSION}")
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
elseif(STEP STREQUAL "pkgconfig")
  # Only the install's files, not the system's, may answer.
  capture(flags ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH
          PKG_CONFIG_LIBDIR=${PREFIX}/${LIBDIR}/pkgconfig
          ${PKG_CONFIG} --cflags --libs ${PACKAGE})
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
  if(SOURCE MATCHES "\\.c$")
    set(compiler ${C_COMPILER})
  else()
    set(compiler ${CXX_COMPILER})
  endif()
  get_filename_component(output_dir ${OUTPUT} DIRECTORY)
  file(MAKE_DIRECTORY ${output_dir})
  run(${compiler} ${extra} -Wall -Wextra -Werror ${SOURCE} -o ${OUTPUT} ${flags}
      -Wl,-rpath,${PREFIX}/${LIBDIR})
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
