# The C library of the native pakpeek, chosen at configure time:
#   -DPAKPEEK_LIBC=musl   link statically against musl (musl-tools), or fail
#   -DPAKPEEK_LIBC=glibc  link statically against glibc
#   -DPAKPEEK_LIBC=auto   musl when it is installed, else glibc (the default)
# musl's static start-up runs a small fraction of glibc's instructions and
# page faults, and a run of pakpeek is almost all start-up. The sanitizer,
# fuzz and Windows builds keep their own C library.
#
# Sets PAKPEEK_LIBC_USED to musl or glibc (mingw on Windows), and for musl the paths below;
# pakpeek_use_musl(target) then builds and links a target against it.

set(PAKPEEK_LIBC auto CACHE STRING "C library of the native pakpeek: musl, glibc or auto")
set_property(CACHE PAKPEEK_LIBC PROPERTY STRINGS auto musl glibc)
if(NOT PAKPEEK_LIBC MATCHES "^(auto|musl|glibc)$")
  message(FATAL_ERROR "PAKPEEK_LIBC must be auto, musl or glibc, not '${PAKPEEK_LIBC}'")
endif()

# Where musl lives, as its compiler wrapper uses it: the commands it would
# run for a static program (-###: printed, not run) name musl's include
# directory after the first -isystem and its start file crt1.o in its
# library directory.
function(pakpeek_find_musl)
  set(PAKPEEK_MUSL_PROBLEM "musl-gcc not found (Debian: musl-tools)" PARENT_SCOPE)
  find_program(PAKPEEK_MUSL_GCC musl-gcc)
  if(NOT PAKPEEK_MUSL_GCC)
    return()
  endif()
  execute_process(COMMAND ${PAKPEEK_MUSL_GCC} "-###" -static -x c /dev/null -o probe
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} OUTPUT_QUIET ERROR_VARIABLE commands)
  if(NOT commands MATCHES " -isystem \"?([^\" \n]+)")
    set(PAKPEEK_MUSL_PROBLEM "${PAKPEEK_MUSL_GCC} names no include directory" PARENT_SCOPE)
    return()
  endif()
  set(include ${CMAKE_MATCH_1})
  if(NOT commands MATCHES " \"?(/[^\" \n]+)/S?crt1\\.o")
    set(PAKPEEK_MUSL_PROBLEM "${PAKPEEK_MUSL_GCC} names no start file" PARENT_SCOPE)
    return()
  endif()
  set(lib ${CMAKE_MATCH_1})
  foreach(needed ${include}/stdint.h ${lib}/crt1.o ${lib}/crti.o ${lib}/crtn.o ${lib}/libc.a)
    if(NOT EXISTS ${needed})
      set(PAKPEEK_MUSL_PROBLEM "${needed} is missing" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(PAKPEEK_MUSL_INCLUDE ${include} PARENT_SCOPE)
  set(PAKPEEK_MUSL_LIB ${lib} PARENT_SCOPE)
  set(PAKPEEK_MUSL_PROBLEM "" PARENT_SCOPE)
endfunction()

# What only the native, uninstrumented build with gcc or clang can use.
set(PAKPEEK_MUSL_PROBLEM "")
if(WIN32 OR CMAKE_CROSSCOMPILING)
  set(PAKPEEK_MUSL_PROBLEM "not a native build")
elseif(PAKPEEK_SANITIZE OR PAKPEEK_FUZZ OR PAKPEEK_TSAN)
  set(PAKPEEK_MUSL_PROBLEM "the sanitizer runtimes need glibc")
elseif(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  set(PAKPEEK_MUSL_PROBLEM "${CMAKE_CXX_COMPILER_ID} is neither gcc nor clang")
elseif(NOT PAKPEEK_LIBC STREQUAL glibc)
  pakpeek_find_musl()
endif()

if(WIN32)
  if(PAKPEEK_LIBC STREQUAL musl)
    message(FATAL_ERROR "PAKPEEK_LIBC=musl: ${PAKPEEK_MUSL_PROBLEM}")
  endif()
  set(PAKPEEK_LIBC_USED mingw)
elseif(PAKPEEK_LIBC STREQUAL glibc)
  set(PAKPEEK_LIBC_USED glibc)
  set(reason "as asked")
elseif(PAKPEEK_MUSL_PROBLEM STREQUAL "")
  set(PAKPEEK_LIBC_USED musl)
  set(reason "${PAKPEEK_MUSL_LIB}")
elseif(PAKPEEK_LIBC STREQUAL musl)
  message(FATAL_ERROR "PAKPEEK_LIBC=musl: ${PAKPEEK_MUSL_PROBLEM}")
else()
  set(PAKPEEK_LIBC_USED glibc)
  set(reason "${PAKPEEK_MUSL_PROBLEM}")
endif()
if(WIN32)
  message(STATUS "pakpeek C library: the MinGW runtime (Windows build)")
else()
  message(STATUS "pakpeek C library: ${PAKPEEK_LIBC_USED} (${reason})")
endif()

if(PAKPEEK_LIBC_USED STREQUAL musl)
  # The compiler's own headers (stddef.h, stdarg.h) come after musl's; no
  # C++ library headers at all.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
    OUTPUT_VARIABLE PAKPEEK_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(name crtbeginT.o crtend.o)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND PAKPEEK_COMPILER_CRT ${path})
  endforeach()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE PAKPEEK_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# Builds target against musl's headers and links it statically with musl's
# start files and libc.a and the compiler's libgcc.a, nothing else: no C++
# run-time library can slip in. Not position-independent, unused sections
# dropped.
function(pakpeek_use_musl target)
  list(GET PAKPEEK_COMPILER_CRT 0 crtbegin)
  list(GET PAKPEEK_COMPILER_CRT 1 crtend)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fno-pie -nostdinc
    $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++>
    "SHELL:-isystem ${PAKPEEK_MUSL_INCLUDE}" "SHELL:-isystem ${PAKPEEK_COMPILER_INCLUDE}")
  target_link_options(${target} PRIVATE -static -nostdlib -Wl,--gc-sections
    ${PAKPEEK_MUSL_LIB}/crt1.o ${PAKPEEK_MUSL_LIB}/crti.o ${crtbegin})
  target_link_libraries(${target} PRIVATE
    -Wl,--start-group ${PAKPEEK_MUSL_LIB}/libc.a ${PAKPEEK_LIBGCC} -Wl,--end-group
    ${crtend} ${PAKPEEK_MUSL_LIB}/crtn.o)
endfunction()
