# Which platform files a package compiles: KV_PLATFORM is "win" or "posix".
if(WIN32)
  set(KV_PLATFORM win)
else()
  set(KV_PLATFORM posix)
endif()

add_library(kv_warnings INTERFACE)
# The strict set is on in every build, so a plain configure shows what the test command's
# KV_WERROR builds would refuse; only -Werror waits for KV_WERROR. Third-party headers come in
# as SYSTEM and draw none of these.
target_compile_options(kv_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter
                                             -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
                                             -Wunused -Woverloaded-virtual -Wnull-dereference
                                             -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
                                             $<$<BOOL:${KV_WERROR}>:-Werror>)
# GCC 12 with optimisation misreads libstdc++'s own string and vector copies after inlining
# (GCC bugs 105329, 105651, 107852; -Warray-bounds at -O1 on a table of string cases): these
# stay warnings, never errors.
if(KV_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kv_warnings INTERFACE -Wno-error=restrict -Wno-error=stringop-overflow
                                               -Wno-error=maybe-uninitialized -Wno-error=array-bounds)
endif()

if(WIN32)
  # Windows 10 API level; UNICODE everywhere so every Win32 call is the W form.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                          WIN32_LEAN_AND_MEAN)
  # One self-contained exe: no libstdc++/libgcc/winpthread DLLs beside it; symbols stripped
  # from release builds (half the size).
  add_link_options(-static $<$<CONFIG:Release>:-s>)

  # GCC bug 110572: with -std=c++23 and static linking, std::type_info::operator== is defined
  # both inline and in libstdc++.a. A copy of libstdc++.a with that symbol weakened links cleanly.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                  OUTPUT_VARIABLE kv_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(kv_fixed_lib_dir ${CMAKE_BINARY_DIR}/fixed-libstdcxx)
  if(NOT EXISTS ${kv_fixed_lib_dir}/libstdc++.a)
    file(MAKE_DIRECTORY ${kv_fixed_lib_dir})
    execute_process(COMMAND ${CMAKE_OBJCOPY} --weaken-symbol=_ZNKSt9type_infoeqERKS_
                            ${kv_libstdcxx} ${kv_fixed_lib_dir}/libstdc++.a
                    RESULT_VARIABLE kv_objcopy_rc)
    if(NOT kv_objcopy_rc EQUAL 0)
      message(FATAL_ERROR "could not prepare libstdc++.a for static linking")
    endif()
  endif()
  add_link_options(-L${kv_fixed_lib_dir})
endif()
