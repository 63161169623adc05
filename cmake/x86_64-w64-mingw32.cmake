# Cross-compiling a native 64-bit Windows tamix.exe with Debian's mingw-w64:
#   cmake -S . -B build/windows --toolchain cmake/x86_64-w64-mingw32.cmake
# The posix thread model of the compiler gives the C++ threads library; everything is
# linked statically, so the program needs only the DLLs every Windows has.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAMIX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMIX_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAMIX_MINGW})
# Libraries cross-built for it (GoogleTest, by scripts/build-windows) lie under this prefix.
if(TAMIX_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TAMIX_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and tools built here run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
