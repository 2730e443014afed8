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
if(NOT EXISTS ${KV_THIRD_PARTY_INCLUDE}/httplib.h)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-httplib ${KV_THIRD_PARTY_INCLUDE}
                  RESULT_VARIABLE kv_httplib_rc)
  if(NOT kv_httplib_rc EQUAL 0)
    message(FATAL_ERROR "could not fetch the cpp-httplib header (scripts/fetch-httplib)")
  endif()
endif()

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
