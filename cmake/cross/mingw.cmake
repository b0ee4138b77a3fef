# What both mingw-w64 toolchain files share; they set PAKPEEK_MINGW_PREFIX
# and PAKPEEK_WINE_NAMES first.

# The posix thread model: std::thread and std::mutex (the scanner's workers,
# GoogleTest) need it, which the win32 model of this compiler lacks; linked
# statically, it adds no DLL.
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
find_program(PAKPEEK_WINE NAMES ${PAKPEEK_WINE_NAMES} PATHS /usr/lib/wine)
if(PAKPEEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PAKPEEK_WINE})
endif()

# GoogleTest is built here from the source Debian installs, see
# cross/FindGTest.cmake; CLI11 and nlohmann-json come from the build
# machine's headers alone, see cross/HostHeaders.cmake.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR})
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR})
