# Fast builds: ccache and mold when the machine has them, warnings, sanitizers.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The precompiled header is pulled in with -include; ccache only caches such
  # compiles when told to ignore the header's time stamps and __TIME__ macros.
  # Paths below the source folder are hashed relative to the build folder, and the
  # build folder itself is left out of the hash, so a clone in another folder hits
  # the same cache entries. Each compile's outcome is logged in the build folder, for the
  # figures that scripts/test prints of its own run.
  set(_ccache ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_STATSLOG=${CMAKE_BINARY_DIR}/ccache-stats.log
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache})
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()
# Each test and benchmark binary carries the whole core's debug information; compressed,
# a build tree takes about a third of the disk.
add_link_options(-Wl,--compress-debug-sections=zlib)

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

if(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${SANITIZE})
endif()

# The test build's objects carry line tables only (-g1): enough for backtraces and the
# sanitizers' reports, while full debug information doubled each compile's CPU time. The
# optimisation stays, so the benchmarks built with the tests measure an optimised core.
# A build type given on the command line (e.g. Debug) keeps its own flags.
if(TESTS AND TDX_DEFAULT_BUILD_TYPE)
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
endif()

# The headers that nearly every translation unit of the core parses.
set(TDX_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h> <fmt/chrono.h>
  <string> <string_view> <vector> <map> <unordered_map> <memory> <optional>
  <expected> <variant> <functional> <filesystem> <mutex> <chrono> <thread>)

# tdx_precompile(<target> [REUSE_FROM <other>]): the core's precompiled header, built once
# and reused by targets compiled with the same flags.
function(tdx_precompile target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "REUSE_FROM" "")
  if(arg_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${TDX_PCH_HEADERS})
  endif()
endfunction()
