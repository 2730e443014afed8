# A compiler cache for every preset when ccache is installed: a second build of the same
# sources (another preset's tree, a fresh clone, the next run on this machine) takes its
# objects from the cache. The cache lives in the user's cache directory (ccache's default).
# Paths are taken relative to the source tree, so clones in other folders share entries.
option(KV_CCACHE "Compile through ccache when it is installed" ON)
if(KV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(KV_CCACHE_PROGRAM ccache)
  if(KV_CCACHE_PROGRAM)
    # base_dir makes the paths relative; without hash_dir the debug builds' working directory
    # stays out of the key as well. The sloppiness lets ccache cache the test programs'
    # precompiled header and the files compiled with it (cmake/package.cmake).
    set(kv_ccache_launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${KV_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${kv_ccache_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${kv_ccache_launcher})
  endif()
endif()
