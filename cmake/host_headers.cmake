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

# Boost (Debian: libboost-dev), header-only Beast and Asio, for the page.  A
# cross build sees only its boost/ folder, beside nlohmann/.  Sets
# Boost_FOUND and makes Boost::headers, or leaves the page out as
# klangbau_find_optional does (-DCMAKE_DISABLE_FIND_PACKAGE_Boost=ON hides it).
macro(klangbau_host_boost)
  set(Boost_FOUND FALSE)
  if(NOT CMAKE_DISABLE_FIND_PACKAGE_Boost)
    find_path(BOOST_HOST_DIR boost/beast.hpp PATHS /usr/include
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endif()
  if(BOOST_HOST_DIR AND NOT CMAKE_DISABLE_FIND_PACKAGE_Boost)
    file(CREATE_LINK ${BOOST_HOST_DIR}/boost ${host_headers}/boost SYMBOLIC)
    if(NOT TARGET Boost::headers)
      add_library(klangbau_boost_headers INTERFACE)
      target_include_directories(klangbau_boost_headers SYSTEM INTERFACE ${host_headers})
      add_library(Boost::headers ALIAS klangbau_boost_headers)
    endif()
    set(Boost_FOUND TRUE)
  elseif(KLANGBAU_ALL_PARTS)
    message(FATAL_ERROR "the page klangbau-web: Boost not found (Debian: libboost-dev); "
      "tools/test.sh installs what every part needs")
  else()
    message(NOTICE "Left out the page klangbau-web: Boost not found "
      "(Debian: libboost-dev; tools/test.sh installs it)")
  endif()
endmacro()

# GoogleTest (Debian: libgtest-dev, which ships its sources in
# /usr/src/googletest), built from those sources for the core's unit tests in
# a cross build, which names them GTest::gtest and GTest::gtest_main.  Sets
# GTest_FOUND, or leaves the tests out as klangbau_find_optional does.
macro(klangbau_host_gtest)
  set(GTest_FOUND FALSE)
  find_path(GTEST_HOST_SOURCE_DIR googletest/CMakeLists.txt PATHS /usr/src/googletest
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(GTEST_HOST_SOURCE_DIR)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # Windows threads, not winpthreads, as the programs use.
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    add_subdirectory(${GTEST_HOST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
    # Not our code: its warnings are not ours to stop on.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    set(GTest_FOUND TRUE)
  elseif(KLANGBAU_ALL_PARTS)
    message(FATAL_ERROR "the tests: GoogleTest's sources not found in /usr/src/googletest "
      "(Debian: libgtest-dev); tools/test.sh installs what every part needs")
  else()
    message(NOTICE "Left out the tests: GoogleTest's sources not found in /usr/src/googletest "
      "(Debian: libgtest-dev; tools/test.sh installs it)")
  endif()
endmacro()
