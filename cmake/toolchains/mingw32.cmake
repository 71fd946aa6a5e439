# Cross build for 32-bit Windows with MinGW-w64. The -posix compilers use the POSIX thread
# model, without which GCC 12's MinGW libstdc++ has no std::mutex or std::thread. The run-time
# libraries stay shared DLLs: with the dw2 unwinder an exception thrown in one module and
# caught in another only works when both use the same libgcc_s_dw2-1.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TALVANE_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TALVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVANE_MINGW_TRIPLET}-windres)

# Libraries, headers and CMake packages come from the MinGW tree only: the host's packages
# would add -isystem /usr/include, whose headers break MinGW's.
set(CMAKE_FIND_ROOT_PATH /usr/${TALVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
