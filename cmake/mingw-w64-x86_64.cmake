# Cross-builds tralvik.exe for 64-bit Windows with mingw-w64. The posix
# thread model compilers give std::thread; everything is linked statically,
# so the program is one file that needs no runtime DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRALVIK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRALVIK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRALVIK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TRALVIK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRALVIK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run under wine on the build machine.
find_program(TRALVIK_WINE NAMES wine wine64 wine-stable)
if(TRALVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRALVIK_WINE})
endif()
