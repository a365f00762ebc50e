# Header-only libraries from the build machine's Debian packages.
#
# A native build finds them as their packages install them.  A cross build
# for Windows must not see the build machine's /usr/include as a whole (its C
# library headers would shadow mingw-w64's), so it sees each library through
# a folder of its own, host_headers/, that holds only that library's folder.

# nlohmann-json (Debian: nlohmann-json3-dev) writes the programs' --json
# output.
if(CMAKE_CROSSCOMPILING)
  find_path(NLOHMANN_JSON_HOST_DIR nlohmann/json.hpp PATHS /usr/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(host_headers ${CMAKE_BINARY_DIR}/host_headers)
  file(MAKE_DIRECTORY ${host_headers})
  file(CREATE_LINK ${NLOHMANN_JSON_HOST_DIR}/nlohmann ${host_headers}/nlohmann SYMBOLIC)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${host_headers})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
else()
  find_package(nlohmann_json 3 REQUIRED)
endif()
