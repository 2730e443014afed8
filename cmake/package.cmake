# One static library per package (src/<name>, namespace <name>) and one test binary beside it.

# kv_add_package(<name> SOURCES <files...> [DEPS <targets...>])
# Platform files are listed by the package as foo_${KV_PLATFORM}.cpp.
function(kv_add_package name)
  cmake_parse_arguments(A "" "RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  add_library(kv_${name} STATIC ${A_SOURCES})
  add_library(kv::${name} ALIAS kv_${name})
  target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kv_${name} PUBLIC ${A_DEPS} PRIVATE kv_warnings)
endfunction()

# Every package's test program, and nothing else: what the sanitizer build compiles.
if(NOT KV_FUZZ)
  add_custom_target(unit_tests)
endif()

# The test programs' flags, in one place: the shared precompiled header below must be built
# with exactly what its users are built with.
function(kv_test_flags target)
  target_link_libraries(${target} PRIVATE kv_warnings GTest::gmock_main kv::json)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
                             KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             KV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # The code under test keeps the build's optimisation; the tests' own code needs none of
  # -O2/-O3's time to compile.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
endfunction()

# GoogleTest, GoogleMock, nlohmann-json and the standard headers are most of what a test file
# parses: they are parsed once, into a precompiled header every test program reuses.
if(NOT KV_FUZZ)
  add_library(kv_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  kv_test_flags(kv_test_pch)
  target_precompile_headers(kv_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>
    <chrono> <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread>
    <vector>)
endif()

# kv_add_tests(<name> [PEER] SOURCES <files...> [DEPS <targets...>] [RESOURCE_LOCK <lock>]) ->
# executable <name>_test, every test registered with ctest (run under Wine in the cross build)
# with the label <name>; tests holding the same lock never run at the same time. PEER marks
# the tests that read our output back with independent programs (Linux only), which the
# sanitizer builds do not run.
function(kv_add_tests name)
  if(KV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "PEER" "RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  if(NOT KV_UNIT_TESTS AND NOT A_PEER)
    return()
  endif()
  add_executable(${name}_test ${A_SOURCES})
  add_dependencies(unit_tests ${name}_test)
  target_link_libraries(${name}_test PRIVATE ${A_DEPS})
  kv_test_flags(${name}_test)
  target_precompile_headers(${name}_test REUSE_FROM kv_test_pch)
  # Tests never touch the real user's directories.
  set(home ${CMAKE_BINARY_DIR}/test-home)
  set(lock)
  if(A_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 300 LABELS ${name} ${lock}
                       ENVIRONMENT "XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache")
endfunction()
