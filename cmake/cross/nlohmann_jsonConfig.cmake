# nlohmann-json for the cross builds: see HostHeaders.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/HostHeaders.cmake)
pakpeek_host_headers(nlohmann_json::nlohmann_json nlohmann json.hpp)
