# Third-party dependencies: Debian packages only, nothing copied into the repo.
#
# Header-only libraries reach both builds through one build-tree include folder holding copies
# of exactly the headers we use. The cross build must never see /usr/include (glibc headers).
set(KV_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${KV_THIRD_PARTY_INCLUDE})
if(NOT EXISTS ${KV_THIRD_PARTY_INCLUDE}/nlohmann/json.hpp)
  file(COPY /usr/include/nlohmann DESTINATION ${KV_THIRD_PARTY_INCLUDE})
endif()
file(COPY /usr/include/stb/stb_image.h /usr/include/stb/stb_image_write.h
     DESTINATION ${KV_THIRD_PARTY_INCLUDE}/stb)
# The full cpp-httplib header: scripts/install-deps puts it in the build cache, keyed by the
# installed package's version; configuring only copies it and never uses the network.
set(KV_HTTPLIB_HEADER "" CACHE FILEPATH "The full single-header cpp-httplib (default: the build cache)")
set(kv_httplib_header ${KV_HTTPLIB_HEADER})
if(NOT kv_httplib_header)
  execute_process(COMMAND dpkg-query -W "--showformat=\${Version}" libcpp-httplib-dev
                  OUTPUT_VARIABLE kv_httplib_version RESULT_VARIABLE kv_dpkg_rc ERROR_QUIET)
  if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(kv_cache_home $ENV{XDG_CACHE_HOME})
  else()
    set(kv_cache_home $ENV{HOME}/.cache)
  endif()
  set(kv_httplib_header ${kv_cache_home}/kestrovia-build/cpp-httplib-${kv_httplib_version}/httplib.h)
  if(NOT kv_dpkg_rc EQUAL 0 OR NOT EXISTS ${kv_httplib_header})
    message(FATAL_ERROR "The full cpp-httplib header is missing (looked for ${kv_httplib_header}).\n"
                        "Run scripts/install-deps: it installs libcpp-httplib-dev and fetches the "
                        "header once. Or pass -DKV_HTTPLIB_HEADER=<path to the full httplib.h>.")
  endif()
endif()
configure_file(${kv_httplib_header} ${KV_THIRD_PARTY_INCLUDE}/httplib.h COPYONLY)

add_library(kv_third_party_headers INTERFACE)
target_include_directories(kv_third_party_headers SYSTEM INTERFACE ${KV_THIRD_PARTY_INCLUDE})

add_library(kv_json INTERFACE)
add_library(kv::json ALIAS kv_json)
target_link_libraries(kv_json INTERFACE kv_third_party_headers)

add_library(kv_stb INTERFACE)
add_library(kv::stb ALIAS kv_stb)
target_link_libraries(kv_stb INTERFACE kv_third_party_headers)

# cpp-httplib: include it from exactly one translation unit per program (it is slow to compile).
add_library(kv_httplib INTERFACE)
add_library(kv::httplib ALIAS kv_httplib)
target_link_libraries(kv_httplib INTERFACE kv_third_party_headers)
# poll() instead of select(): no limit on descriptor numbers (the web UI holds many sockets);
# a listen backlog of 128, not 5, so a burst of connections is not left to SYN retries.
target_compile_definitions(kv_httplib INTERFACE CPPHTTPLIB_USE_POLL CPPHTTPLIB_LISTEN_BACKLOG=128)
find_package(Threads REQUIRED)
target_link_libraries(kv_httplib INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(kv_httplib INTERFACE ws2_32 crypt32)
endif()

# zlib packs the PNGs: the icon and the pictures of printed jobs. The Windows program links it
# statically, like everything else it uses.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  find_package(CURL REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft fontconfig freetype2)
  find_package(Cups REQUIRED)
endif()

# GoogleTest: the system package natively; built from Debian's sources for the cross build.
if(NOT KV_FUZZ)
  if(WIN32)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()
