# Cross-build for 32-bit Windows with Debian's mingw-w64 i686 compilers:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PAKPEEK_MINGW_PREFIX i686-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex, which the win32
# model of this compiler lacks; linked statically, it adds no DLL.
find_program(CMAKE_C_COMPILER NAMES ${PAKPEEK_MINGW_PREFIX}-gcc-posix ${PAKPEEK_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${PAKPEEK_MINGW_PREFIX}-g++-posix ${PAKPEEK_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PAKPEEK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PAKPEEK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go into the executable, so that it needs no DLL
# beyond those Windows itself carries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Cross-built tests run under Wine.
find_program(PAKPEEK_WINE NAMES wine)
if(PAKPEEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAKPEEK_WINE})
endif()

# GoogleTest is built here from the source Debian installs, see
# cmake/cross/FindGTest.cmake.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/cross)
