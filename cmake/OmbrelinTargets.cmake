# One helper per target kind, so every library and test is built the same way.

set(OMBRELIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Wswitch)

# Headers that nearly every file includes, compiled once for the whole build: the libraries and
# programs share the precompiled header of ombrelin_state, the tests that of ombrelin_test_support,
# rather than each target compiling its own. A target that shares one must be compiled with the
# same macros and warnings as far as these headers look at them (hence -pthread everywhere);
# -Winvalid-pch tells when it is not.
set(OMBRELIN_SHARED_HEADERS <nlohmann/json.hpp> <algorithm> <array> <atomic> <chrono> <cstddef>
    <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string>
    <string_view> <system_error> <thread> <vector>)
set(OMBRELIN_SHARED_TEST_HEADERS ${OMBRELIN_SHARED_HEADERS} <gtest/gtest.h> <fstream> <future>
    <sstream>)

# ombrelin_share_headers(<target> [TESTS]): the target uses the shared precompiled header.
function(ombrelin_share_headers target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(ARG_TESTS)
    target_precompile_headers(${target} REUSE_FROM ombrelin_test_support)
  else()
    target_precompile_headers(${target} REUSE_FROM ombrelin_state)
  endif()
endfunction()

# ombrelin_add_library(<name> [OBJECT] SOURCES ... [DEPS ...])
# OBJECT makes a library whose objects go into the library that links it, for a folder whose code
# and its parent's call each other.
function(ombrelin_add_library name)
  cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_OBJECT)
    add_library(${name} OBJECT ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${OMBRELIN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(NOT name STREQUAL "ombrelin_state")
    ombrelin_share_headers(${name})
  endif()
endfunction()

# ombrelin_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...])
function(ombrelin_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${OMBRELIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ombrelin_test_support)
  ombrelin_share_headers(${name} TESTS)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if("unit" IN_LIST ARG_LABELS)
    add_dependencies(unit_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
