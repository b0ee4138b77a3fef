# The Windows builds' archive reader: libarchive and the compressors it reads
# through (zlib, bzip2, liblzma, zstd, lz4), static, cross-built by
# tools/windows-libs.sh from Debian's source packages into
# PAKPEEK_WINDOWS_LIBS the first time a build tree is configured; later
# configure runs find them built and go on at once. xz's and libarchive's
# own configure checks are answered from cmake/windows-libs-seeds/ when the
# seeds were made with this machine's mingw-w64 (the script says when they
# were not, and runs the checks). It gives the imported target
# PakpeekWindows::LibArchive; with PAKPEEK_WINDOWS_ARCHIVES=OFF there is none
# and -z is refused.
option(PAKPEEK_WINDOWS_ARCHIVES "Build libarchive for the Windows scanner (-z)" ON)
set(PAKPEEK_WINDOWS_LIBS ${CMAKE_BINARY_DIR}/third-party CACHE PATH
  "Where the Windows builds' libarchive and compressors are built")
if(NOT PAKPEEK_WINDOWS_ARCHIVES)
  return()
endif()

include(ProcessorCount)
ProcessorCount(pakpeek_jobs)
if(pakpeek_jobs EQUAL 0)
  set(pakpeek_jobs 2)
endif()
execute_process(
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../tools/windows-libs.sh ${PAKPEEK_MINGW_PREFIX}
    ${PAKPEEK_WINDOWS_LIBS} ${pakpeek_jobs}
  RESULT_VARIABLE pakpeek_libs_status)
if(NOT pakpeek_libs_status EQUAL 0)
  message(FATAL_ERROR "tools/windows-libs.sh failed (${pakpeek_libs_status}): the Windows "
    "scanner's libarchive was not built; -DPAKPEEK_WINDOWS_ARCHIVES=OFF builds without -z")
endif()

set(pakpeek_lib ${PAKPEEK_WINDOWS_LIBS}/lib)
add_library(PakpeekWindows::LibArchive STATIC IMPORTED)
# LIBARCHIVE_STATIC: archive.h declares no DLL imports. Windows's own bcrypt
# and advapi32 give the crypto calls libarchive makes (random bytes, hashes).
set_target_properties(PakpeekWindows::LibArchive PROPERTIES
  IMPORTED_LOCATION ${pakpeek_lib}/libarchive.a
  INTERFACE_INCLUDE_DIRECTORIES ${PAKPEEK_WINDOWS_LIBS}/include
  INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC
  INTERFACE_LINK_LIBRARIES "${pakpeek_lib}/libzstd.a;${pakpeek_lib}/liblzma.a;${pakpeek_lib}/liblz4.a;${pakpeek_lib}/libbz2.a;${pakpeek_lib}/libz.a;bcrypt;advapi32")
