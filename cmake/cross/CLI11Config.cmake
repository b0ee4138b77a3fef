# CLI11 for the cross builds: see HostHeaders.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
pakpeek_host_headers(CLI11::CLI11 CLI CLI.hpp)
