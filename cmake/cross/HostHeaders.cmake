# Header-only libraries of the build machine for the cross builds: CLI11 and
# nlohmann-json live in the build machine's /usr/include, beside its C
# library's headers, which must never reach the Windows compiler. Each is
# offered through a directory of its own under the build tree that links to
# the library's folder alone.
set(PAKPEEK_HOST_INCLUDE /usr/include CACHE PATH "Where the build machine keeps CLI11 and nlohmann-json")

# pakpeek_host_headers(TARGET FOLDER HEADER): an imported INTERFACE target
# whose include directory holds only FOLDER of the host's headers.
function(pakpeek_host_headers target folder header)
  if(TARGET ${target})
    return()
  endif()
  if(NOT EXISTS ${PAKPEEK_HOST_INCLUDE}/${folder}/${header})
    message(FATAL_ERROR "${PAKPEEK_HOST_INCLUDE}/${folder}/${header} is missing: "
      "install the library's Debian package")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/host-headers/${folder})
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/${folder})
    file(CREATE_LINK ${PAKPEEK_HOST_INCLUDE}/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()
