# Settings that keep the build cheap; scripts/build-times shows where a build spends its time.

# A faster linker when one is installed: the sanitized test binaries are large and linked often.
if(NOT DEFINED VELT_LINKER)
  find_program(VELT_MOLD mold)
  find_program(VELT_LLD ld.lld)
  if(VELT_MOLD)
    set(linker mold)
  elseif(VELT_LLD)
    set(linker lld)
  else()
    set(linker "")
  endif()
  set(VELT_LINKER "${linker}" CACHE STRING "Linker passed to -fuse-ld= (mold, lld; empty: the default)")
endif()
if(VELT_LINKER)
  add_link_options(-fuse-ld=${VELT_LINKER})
endif()

# A GCC configured with --with-ld (Debian's mingw-w64 GCC names its ld.bfd so) ignores
# -fuse-ld=lld when no "<that ld>.lld" sits beside it, and links with ld.bfd without a word: several
# minutes of CPU for each large test executable, where lld takes seconds. For such a compiler the
# build gives the driver a collect2 of its own (-B), which hands the link to ld.lld, leaving out the
# options of GNU ld that lld's PE driver does not know and that mean nothing there (the compiler's
# -fuse-ld, and --push-state/--as-needed/--pop-state around -latomic from Abseil's exported
# targets). Either way the linker the driver runs is asked for its version at configure time:
# a build asking for lld or mold gets it or stops here.
if(VELT_LINKER MATCHES "^(lld|mold)$")
  if(VELT_LINKER STREQUAL "lld")
    set(velt_linker_pattern "LLD [0-9]")
  else()
    set(velt_linker_pattern "^mold ")
  endif()
  # velt_linker_version(VAR OPTIONS...): the first line of what the driver's linker says to
  # --version.
  function(velt_linker_version var)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${ARGN} -fuse-ld=${VELT_LINKER} -Wl,--version
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    string(REGEX MATCH "(LLD [0-9][^\n]*|mold [^\n]*|GNU [^\n]*)" out "${out}\n${err}")
    set(${var} "${out}" PARENT_SCOPE)
  endfunction()
  velt_linker_version(velt_linker_says)
  if(NOT velt_linker_says MATCHES "${velt_linker_pattern}" AND VELT_LINKER STREQUAL "lld"
     AND MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    find_program(VELT_LLD ld.lld)
    if(VELT_LLD)
      set(velt_collect2_dir ${CMAKE_BINARY_DIR}/lld-driver)
      file(CONFIGURE OUTPUT ${velt_collect2_dir}/collect2 @ONLY CONTENT [[#!/usr/bin/env bash
# The compiler's collect2 for this build (see cmake/BuildSpeed.cmake): links with ld.lld.
args=()
for arg in "$@"; do
  case "$arg" in
    -fuse-ld=* | --push-state | --pop-state | --as-needed | --no-as-needed) ;;
    *) args+=("$arg") ;;
  esac
done
exec "@VELT_LLD@" "${args[@]}"
]])
      file(CHMOD ${velt_collect2_dir}/collect2 PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      velt_linker_version(velt_linker_says -B${velt_collect2_dir}/)
      if(velt_linker_says MATCHES "${velt_linker_pattern}")
        add_link_options(-B${velt_collect2_dir}/)
      endif()
    endif()
  endif()
  if(NOT velt_linker_says MATCHES "${velt_linker_pattern}")
    message(FATAL_ERROR "VELT_LINKER is ${VELT_LINKER}, but ${CMAKE_CXX_COMPILER} "
            "-fuse-ld=${VELT_LINKER} links with \"${velt_linker_says}\" (configure with "
            "-DVELT_LINKER= for the compiler's default linker)")
  endif()
  message(STATUS "Linker: ${velt_linker_says}")
endif()

# VELT_COMPILE_CPU_LOG names a file to which every compile of the build appends its output and its
# user, system and wall seconds (cmake/compile-cpu, run before ccache when ccache is on): the
# processor time of each step, which .ninja_log's wall times (scripts/build-times) only approach on
# an idle machine. Configure a fresh folder with it and CCACHE_DISABLE=1 in the build's environment
# to measure a cold build; links are not in it.
set(VELT_COMPILE_CPU_LOG "" CACHE FILEPATH
    "File to which each compile appends its processor time (empty: none)")
if(VELT_COMPILE_CPU_LOG)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/compile-cpu ${VELT_COMPILE_CPU_LOG}
      ${CMAKE_C_COMPILER_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/compile-cpu ${VELT_COMPILE_CPU_LOG}
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# Unity builds: each target compiles its files in batches of VELT_UNITY_BATCH_SIZE, one compiler
# run per batch, so the project headers a batch shares are parsed and their templates instantiated
# once. Files of a target therefore share one translation unit per batch: file-local names must not
# clash. A build configured without precompiled headers (an everyday worktree sharing the compiler
# cache with others, where one changed file should rebuild alone) defaults to one file per unit.
# A g++ build is batched too: one file per unit costs it about five times the compile time.
if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
  set(velt_unity_default OFF)
else()
  set(velt_unity_default ON)
endif()
option(VELT_UNITY_BUILD "Compile each target's files in batches (one compiler run per batch)"
       ${velt_unity_default})
# Each batch parses the project headers its files share again and generates their inline functions
# and templates again (about half of a library batch's object code is such shared code: the
# project's containers, Abseil's and the standard library's): merging two batches of the frontend
# (-O1) saved 12% of their compile time, two of its tests (-O0, where parsing and instantiating is
# about half a batch's time) 15%, at 0.4 and 1.8 GB of compiler memory. Libraries too go in batches
# of 32: the two batches of the WGSL transforms took 129 s of CPU and 114 s as one, the SPIR-V
# reader's parser 113 and 101 s, the resolver 102 and 92 s, the three of the core 79 and 72 s, the
# nine of the frontend 293 s and its five 254 s, at up to 0.8 GB. Larger batches cost an edited
# file a longer recompile.
# In a sanitized -O1 library batch most of the time is the optimiser and code generation, and the
# containers' templates are a large part of what they get: the resolver's batch, before its hash
# tables' growth was compiled once (lumo/utils/containers/hashmap_base.cc), held 43 copies of the
# rehash and 45 of the pool set-up, a seventh of its unoptimised code with the other hash-table
# members. The undefined-behaviour checks make even one-line accessors too costly for the -O1
# inliner (Vector::end(), through Slice::end(), costs 260 against a threshold of 225), so each
# element type gets its own out-of-line copy. Measured and not taken: Vector's accessors written on
# the slice's fields, which gets them inlined (cost 210), showed no gain on the resolver's batch
# (CPU seconds of three paired rounds at load 9-12: 48.2/58.2, 68.1/61.5, 57.2/63.6).
# Libraries then went to batches of at most 48 (shared out evenly, velt_batch_evenly), test files
# stayed at 32. Each target's batches both ways side by side, one core each, ccache off, the machine
# loaded at 14-39, CPU seconds of two rounds (the cores swapped): the core 55.1/42.3 and 72.2/64.3
# (two batches, one), its IR 29.9/26.5 and 32.7/28.9 (two, one), the WGSL syntax tree 27.4/19.9
# and 24.8/21.9 (three, two), the Vulkan backend at -O0 50.3/44.5 and 34.2/32.7 (two, one); the
# frontend gained nothing (220.3/221.9, five batches, three: it keeps batches of 32, see
# src/velt/native), nor did test batches merged at -O0: the Vulkan backend's tests 87.8/93.1 s, the
# WGSL transforms' tests 47.9/50.2 s (two batches, one).
set(velt_unity_batch_defaults 48 32)
# A build folder still holding earlier defaults (not chosen by hand) takes the new.
if("${VELT_UNITY_BATCH_DEFAULTS}" STREQUAL "")
  set(velt_old_defaults 8 16)
else()
  set(velt_old_defaults ${VELT_UNITY_BATCH_DEFAULTS})
endif()
list(GET velt_old_defaults 0 velt_old_default)
if("${VELT_UNITY_BATCH_SIZE}" STREQUAL "${velt_old_default}")
  unset(VELT_UNITY_BATCH_SIZE CACHE)
endif()
list(GET velt_old_defaults 1 velt_old_default)
if("${VELT_TEST_UNITY_BATCH_SIZE}" STREQUAL "${velt_old_default}")
  unset(VELT_TEST_UNITY_BATCH_SIZE CACHE)
endif()
set(VELT_UNITY_BATCH_DEFAULTS "${velt_unity_batch_defaults}" CACHE INTERNAL "")
list(GET velt_unity_batch_defaults 0 velt_default)
set(VELT_UNITY_BATCH_SIZE ${velt_default} CACHE STRING "Files per batch of a unity build")
# Test files compile at -O0, where parsing the headers they share is most of a batch's time (at -O1
# a library batch spends most of it generating code): their batches have a size of their own.
list(GET velt_unity_batch_defaults 1 velt_default)
set(VELT_TEST_UNITY_BATCH_SIZE ${velt_default} CACHE STRING
    "Files per batch of a test binary's unity build")
set(CMAKE_UNITY_BUILD ${VELT_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VELT_UNITY_BATCH_SIZE})

# velt_batch_evenly(): once every target is defined, each batched target's C++ files go in as few
# batches of at most its batch size as hold them, shared out evenly (39 files in batches of at most
# 32 would be 32 and 7, where the small batch generates again most of the inline and template code
# the large one does; evenly, 20 and 19). Files kept out of the batches are not counted.
function(velt_batch_evenly)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  velt_defined_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(size ${target} UNITY_BUILD_BATCH_SIZE)
    if(NOT unity OR NOT size)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(count 0)
    foreach(source IN LISTS sources)
      if(source MATCHES "^[^$].*\\.cc$")
        get_source_file_property(skip ${source} TARGET_DIRECTORY ${target}
                                 SKIP_UNITY_BUILD_INCLUSION)
        if(NOT skip)
          math(EXPR count "${count} + 1")
        endif()
      endif()
    endforeach()
    if(count GREATER size)
      math(EXPR batches "(${count} + ${size} - 1) / ${size}")
      math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
      set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
    endif()
  endforeach()
endfunction()

# Test files are most of the build's compile time and little of its run time: they compile at -O0
# (the libraries they test keep the build's own optimisation; the sanitizers stay on everywhere).
set(VELT_TEST_OPTIMIZATION "-O0" CACHE STRING
    "Optimisation option of test files, after the build's own (empty: the build's own)")

# Debug information of test files: scripts/test gives them none (-g0, about a fifth of a test
# batch's compile time at -O0 and a smaller link). A sanitizer's report still names every function
# of its stack and gives file and line in the libraries (UndefinedBehaviorSanitizer's own report
# carries its file and line in any case), and a failed assertion names its own.
set(VELT_TEST_DEBUG_INFO "" CACHE STRING
    "Debug-information option of test files, after the build's own (empty: the build's own)")

# Libraries take the build's own optimisation unless VELT_LIBRARY_OPTIMIZATION names another,
# given after it (their precompiled header too, which must match them). -O0 libraries cut about an
# eighth of a cold sanitized build's CPU but run the corpus sweeps 2-4x slower under the
# sanitizers, more than the build saves: the tests keep -O1 libraries.
set(VELT_LIBRARY_OPTIMIZATION "" CACHE STRING
    "Optimisation option of library files, after the build's own (empty: the build's own)")

# LLVM's instruction selection by selection DAG is the largest single step of an optimised,
# sanitized file's compile (an eighth to a sixth of it; most of the rest is the optimiser and the
# other code generation steps). Its fast instruction selector, the one -O0 uses, takes the same
# optimised and instrumented IR and gives plainer machine code: the sanitizer and coverage checks
# are the same instructions either way. The sanitized build (the tests' and the fuzz targets') uses
# it; a release build keeps the full selector.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND VELT_SANITIZE)
  set(velt_fast_isel_default ON)
else()
  set(velt_fast_isel_default OFF)
endif()
option(VELT_FAST_INSTRUCTION_SELECTION
       "Compile with LLVM's fast instruction selector at every optimisation level (clang)"
       ${velt_fast_isel_default})
if(VELT_FAST_INSTRUCTION_SELECTION)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:SHELL:-mllvm -fast-isel>")
endif()

# Libraries matching VELT_UNOPTIMIZED_LIBRARIES (a regular expression of target names) compile at
# -O0, with the same sanitizers and warnings, and take precompiled headers of their own built at
# -O0 too. The sanitized build so compiles the Vulkan backend, whose tests and fuzzing spend their
# time in lavapipe, the shader compiler and the test code: its three batches took 102 s of CPU at
# -O1 and 43 s at -O0 (ccache off, each batch both ways at the same moment; the -O0 header 6 s
# more), its tests 77.8 and 79.2 s, and the API fuzz target on lavapipe ran as many inputs (86 and
# 96 in 20 s). The frontend with the null backend (velt_native) would save 127 s more (265 to
# 138 s; its tests 24.9 to 33.0 s), but the API fuzz target runs on it and got through a third of
# the inputs in its time (78 instead of 251 in 30 s): add it here to trade that for build time.
# The compiler's libraries stay optimised: their conformance sweeps run 2-4x slower at -O0.
if(VELT_SANITIZE)
  set(velt_unoptimized_default "^velt_native_vulkan$")
else()
  set(velt_unoptimized_default "")
endif()
set(VELT_UNOPTIMIZED_LIBRARIES "${velt_unoptimized_default}" CACHE STRING
    "Regular expression of the libraries compiled at -O0 (empty: none)")

# velt_library_optimization(TARGET VAR): the optimisation option the library TARGET adds to the
# build's own, empty for none.
function(velt_library_optimization target var)
  set(option "${VELT_LIBRARY_OPTIMIZATION}")
  if(NOT "${VELT_UNOPTIMIZED_LIBRARIES}" STREQUAL "" AND target MATCHES "${VELT_UNOPTIMIZED_LIBRARIES}")
    set(option -O0)
  endif()
  set(${var} "${option}" PARENT_SCOPE)
endfunction()

# velt_library_options(TARGET): the compile options of a library's files.
function(velt_library_options target)
  velt_library_optimization(${target} option)
  if(option)
    target_compile_options(${target} PRIVATE ${option})
  endif()
endfunction()

# velt_test_options(TARGET): the compile options of a target made of test files.
function(velt_test_options target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${VELT_TEST_UNITY_BATCH_SIZE})
  if(VELT_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE ${VELT_TEST_OPTIMIZATION})
  endif()
  if(VELT_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE ${VELT_TEST_DEBUG_INFO})
  endif()
  if(VELT_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# Every library and every test binary of the build uses one of two precompiled headers, built once:
# the standard library and Abseil headers most files include (parsing them is half a library
# file's compile time), plus GoogleTest and GoogleMock for the tests. They hold third-party headers
# only; configure with -DVELT_PRECOMPILE_HEADERS=OFF to check that every file still includes what
# it uses.
option(VELT_PRECOMPILE_HEADERS "Precompile the common third-party headers" ON)
# CMake compiles every precompiled header with clang's -fpch-instantiate-templates already (the
# PCH_INSTANTIATE_TEMPLATES target property, on by default): the templates the headers' own inline
# functions use are instantiated once, in the header, not again in each file.
# Where a test batch's time goes (clang -ftime-trace, ccache off): half to three quarters is
# generating code at -O0 with the sanitizers (IR and machine code: 71 of the frontend's first
# batch's 123 s, where parsing its project headers took 7 s; 29 of the core tests' 39 s), spread
# over the instantiations each batch makes of its own types (std::vector alone over 133 element
# types in one batch) and the static tables of parameterised cases; GoogleTest's parameterised
# suites instantiate its machinery per fixture class (ParameterizedTestSuiteInfo<Fixture>), not per
# parameter type, so sharing one parameter type saves nothing. Measured and not taken (each batch
# both ways at the same moment, CPU seconds):
# - A test header of the frontend's own holding its 59 most included project headers: its batches
#   5% faster (107 to 102 s, 94 to 90 s), the header 13 s instead of the shared one's 10 s; about
#   7 s less over its four batches, within the noise.
# - The same header compiled with -fpch-codegen (its inline functions and instantiations compiled
#   once, into an object the binary links): batches 11-16% faster (107 to 95, 94 to 85, 89 to
#   75 s) for 13 s of header and 12.5 s of object, about 20-25 s less over four batches. The shared
#   third-party header so: no gain (the core's tests 38.3 and 37.9 s, a frontend batch 89.1 and
#   88.2 s) for an 11 s object every binary links, which also needs Abseil's formatting and
#   GoogleTest's char8_t printers (missing from a library built as C++17) in every binary.
# - Levers that cost a check, left to choose: without AddressSanitizer's use-after-scope check
#   (-fno-sanitize-address-use-after-scope) the core's and the utilities' test batches took 10% and
#   11% less (medians of two rounds), without UndefinedBehaviorSanitizer's vptr check 3% and 20%
#   less; two rounds of one compile differed by up to 48% on that loaded machine.
set(VELT_COMMON_HEADERS
    <algorithm> <array> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <unordered_map> <unordered_set> <utility> <variant>
    <vector> "absl/container/flat_hash_map.h" "absl/container/flat_hash_set.h"
    "absl/container/inlined_vector.h" "absl/strings/str_format.h")

# velt_pch_headers(VAR HEADERS...): the HEADERS as target_precompile_headers takes them, for C++
# files only.
function(velt_pch_headers var)
  set(out)
  foreach(header IN LISTS ARGN)
    if(header MATCHES "^<(.*)>$")
      set(header "<${CMAKE_MATCH_1}$<ANGLE-R>")
    else()
      set(header "\"${header}\"")
    endif()
    list(APPEND out "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# A folder may name a variant of the shared headers for the targets it defines from then on:
# VELT_PCH_VARIANT (a suffix of the hosts' names; each variant is compiled once, with the options
# of the folder that first uses it, which must be those of every target using it), with
# VELT_PCH_EXTRA_HEADERS added to the headers and VELT_PCH_EXTRA_DEPS linked by the hosts (the
# Windows build's Direct3D side adds <windows.h> and the Direct3D headers).

# velt_precompile_library_headers(TARGET): gives the library TARGET the libraries' shared header
# (one without the fuzzing instrumentation for libraries the fuzz targets do not reach). The
# compiler checks that a precompiled header fits the options of the file using it (CMake passes
# -Winvalid-pch, an error under -Werror).
function(velt_precompile_library_headers target)
  if(NOT VELT_PRECOMPILE_HEADERS)
    return()
  endif()
  if(VELT_FUZZ AND target MATCHES "${VELT_NOT_FUZZED}")
    velt_unfuzzed_library_pch(pch ${target})
  else()
    velt_library_pch_name(pch ${target} "")
    velt_library_pch_host(${pch} ${target})
  endif()
  velt_use_pch_options(${target})
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# velt_library_pch_name(VAR TARGET KIND): the name of the host of the libraries' shared header
# that the library TARGET uses, of KIND ("" or "_unfuzzed"), with an "_o0" for -O0 libraries.
function(velt_library_pch_name var target kind)
  velt_library_optimization(${target} option)
  set(level "")
  if(NOT "${option}" STREQUAL "${VELT_LIBRARY_OPTIMIZATION}")
    set(level _o0)
  endif()
  set(${var} velt_library${kind}${level}_pch${VELT_PCH_VARIANT} PARENT_SCOPE)
endfunction()

# velt_unfuzzed_library_pch(VAR TARGET): the host of the libraries' shared header without the
# fuzzing instrumentation for the library TARGET (defined on first use), named in VAR.
function(velt_unfuzzed_library_pch var target)
  velt_library_pch_name(pch ${target} _unfuzzed)
  velt_library_pch_host(${pch} ${target})
  set(${var} ${pch} PARENT_SCOPE)
endfunction()

# velt_library_pch_host(PCH TARGET): defines the object library PCH, the host of one of the
# libraries' shared headers, compiled at the optimisation of the library TARGET, unless it exists.
function(velt_library_pch_host pch target)
  if(NOT TARGET ${pch})
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${pch}.cc
         CONTENT "// The host of the libraries' precompiled header.\n")
    add_library(${pch} OBJECT ${CMAKE_BINARY_DIR}/${pch}.cc)
    target_link_libraries(${pch} PRIVATE velt_build_flags absl::flat_hash_map absl::inlined_vector
                          absl::str_format ${VELT_PCH_EXTRA_DEPS})
    velt_library_optimization(${target} option)
    if(option)
      target_compile_options(${pch} PRIVATE ${option})
    endif()
    if(pch MATCHES "^velt_library_unfuzzed_")
      target_compile_options(${pch} PRIVATE -fno-sanitize=fuzzer-no-link)
    endif()
    velt_use_pch_options(${pch})
    velt_pch_headers(headers ${VELT_COMMON_HEADERS} ${VELT_PCH_EXTRA_HEADERS})
    target_precompile_headers(${pch} PRIVATE ${headers})
  endif()
endfunction()

# velt_precompile_test_headers(TARGET): gives the test binary TARGET the tests' shared header.
function(velt_precompile_test_headers target)
  if(NOT VELT_PRECOMPILE_HEADERS)
    return()
  endif()
  set(pch velt_test_pch${VELT_PCH_VARIANT})
  if(NOT TARGET ${pch})
    # Compiled as the test executables are (position-independent executable code, the test
    # files' own options), so that the header it precompiles is valid for them.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${pch}.cc
         CONTENT "// The host of the tests' precompiled header.\n")
    add_library(${pch} OBJECT ${CMAKE_BINARY_DIR}/${pch}.cc)
    if(NOT WIN32)
      set_target_properties(${pch} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${pch} PRIVATE -fPIE)
    endif()
    target_link_libraries(${pch} PRIVATE velt_build_flags absl::flat_hash_map absl::inlined_vector
                          absl::str_format GTest::gtest GTest::gmock ${VELT_PCH_EXTRA_DEPS})
    velt_test_options(${pch})
    velt_use_pch_options(${pch})
    velt_pch_headers(headers ${VELT_COMMON_HEADERS} ${VELT_PCH_EXTRA_HEADERS} <gtest/gtest.h>
                     <gmock/gmock.h>)
    target_precompile_headers(${pch} PRIVATE ${headers})
  endif()
  velt_use_pch_options(${target})
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# Options every user of a precompiled header needs.
function(velt_use_pch_options target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Lets ccache reuse the precompiled header (clang otherwise records its build time in it).
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()
