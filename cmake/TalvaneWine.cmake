# Runs the cross-built Windows programs (tests, test discovery) under Wine, in a private
# prefix inside the build folder. The MinGW run-time DLLs are found through WINEPATH, in the
# folders where the compiler itself keeps them.
find_program(TALVANE_WINE wine REQUIRED)
find_program(TALVANE_BASH bash REQUIRED)

set(_talvane_wine_path "")
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _talvane_dll OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_talvane_dll}" OR NOT EXISTS "${_talvane_dll}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  get_filename_component(_talvane_dll_dir ${_talvane_dll} DIRECTORY)
  file(REAL_PATH ${_talvane_dll_dir} _talvane_dll_dir)
  list(APPEND _talvane_wine_path ${_talvane_dll_dir})
endforeach()
list(REMOVE_DUPLICATES _talvane_wine_path)
string(JOIN ":" _talvane_wine_path ${_talvane_wine_path})

set(TALVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix for the tests")
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${TALVANE_BASH} ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${TALVANE_WINEPREFIX} ${_talvane_wine_path})
