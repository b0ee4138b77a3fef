# Cross-build for 64-bit Windows with Debian's mingw-w64 x86-64 compilers:
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PAKPEEK_MINGW_PREFIX x86_64-w64-mingw32)
# Debian's wine64 package installs its loader outside PATH.
set(PAKPEEK_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/cross/mingw.cmake)
