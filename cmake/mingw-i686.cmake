# Cross-build for 32-bit Windows with Debian's mingw-w64 i686 compilers:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PAKPEEK_MINGW_PREFIX i686-w64-mingw32)
set(PAKPEEK_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/cross/mingw.cmake)
