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

# tdx_unity_batches(<target> <size>): the target's sources compiled a few at a time in one
# translation unit, so the headers and template instantiations they share are compiled once.
# A batch never holds two sources of one folder: the sources of a folder share a namespace,
# where file-local names (a log target constant, a small helper) may repeat, a namespace-scope
# `using namespace` would reach the next source, and an overload written for one source could
# be picked by another. The sources, folder after folder, are dealt out in turn to as many
# batches as the largest folder has sources (more if a batch would exceed <size>), so a new
# source needs no edit here. Sources with SKIP_UNITY_BUILD_INCLUSION are compiled alone.
# A size of 0 or OFF compiles every source alone.
function(tdx_unity_batches target size)
  if(NOT size OR size LESS 2)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(folders "")
  set(largest 0)
  set(count 0)
  foreach(source IN LISTS sources)
    get_source_file_property(alone ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(alone OR NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(folder ${source} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED in_${key})
      list(APPEND folders ${key})
    endif()
    list(APPEND in_${key} ${source})
    list(LENGTH in_${key} length)
    if(length GREATER largest)
      set(largest ${length})
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR batches "(${count} + ${size} - 1) / ${size}")
  if(largest GREATER batches)
    set(batches ${largest})
  endif()
  set(index 0)
  foreach(key IN LISTS folders)
    foreach(source IN LISTS in_${key})
      math(EXPR batch "${index} % ${batches}")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
        PROPERTIES UNITY_GROUP "${target}_${batch}")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # Included into a batch, a source counts as a header to GCC, which then warns about a
  # private type's member of a file-local type (sound in a source compiled on its own).
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
