# Installed by the Windows build: each manual page rendered as plain ASCII
# text with CR LF line ends into doc/, for a Windows machine has no man(1).
# PAKPEEK_SOURCE_DIR names the source tree. A page not written yet is left
# out, said so.
find_program(PAKPEEK_GROFF groff)
if(NOT PAKPEEK_GROFF)
  message(FATAL_ERROR "groff (groff-base) is needed to render the manual pages as text")
endif()
foreach(page pakpeek pakpeek-scan)
  set(source ${PAKPEEK_SOURCE_DIR}/doc/${page}.1)
  if(NOT EXISTS ${source})
    message(STATUS "doc/${page}.1 does not exist yet: not in the package")
    continue()
  endif()
  execute_process(COMMAND ${PAKPEEK_GROFF} -ww -man -Tascii -P-cbou ${source}
    OUTPUT_VARIABLE text ERROR_VARIABLE problems RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT problems STREQUAL "")
    message(FATAL_ERROR "doc/${page}.1 does not render cleanly: ${problems}")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  set(target $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/doc/${page}.txt)
  message(STATUS "Installing: ${target}")
  file(WRITE ${target} "${text}")
endforeach()
