# Shared build settings and the helpers every library folder uses.

set(VELT_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)
set(VELT_GENERATED_ROOT ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${VELT_GENERATED_ROOT})

add_library(velt_build_flags INTERFACE)
target_compile_options(velt_build_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wno-unused-parameter>)
# A switch over one of our enums names every enumerator and has no default:, so an enumerator added
# later is an error at every switch that must decide it, whatever VELT_WERROR says (clang, g++ and
# the MinGW cross-build alike).
target_compile_options(velt_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror=switch>)
# Castable classes define their type records in their own .cc files (LUMO_INSTANTIATE_TYPEINFO);
# clang warns at every use of such a record in another file.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(velt_build_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-undefined-var-template>)
endif()
# g++ at -O1 with the sanitizers reports a result's error pointer, a union member read only after
# the tag says it is set, as maybe uninitialized; the report is wrong and has no switch of its own
# per site.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(velt_build_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  # g++ 12 at -O1 inlines std::string's operator+ and then warns that the copy into the new
  # string reads past a small source buffer (inside libstdc++'s own headers): a false
  # -Warray-bounds on correct concatenations, with no way to silence it at the call site.
  target_compile_options(velt_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds>)
  # A batch of the unity build includes the target's .cc files into one unit, and g++ takes every
  # included file for a header: a class of one file with a member of that file's anonymous-namespace
  # type gets -Wsubobject-linkage, a warning about one class seen by several units, which a batch
  # (one unit) cannot be.
  if(VELT_UNITY_BUILD)
    target_compile_options(velt_build_flags INTERFACE
      $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  # g++ 12 (-O2 and up) miscompiles a virtual call on an object it has just constructed: the
  # basic-block vectorizer merges the store of the object's final vtable pointer with the store of
  # the next field (a Castable's type record) into one vector store, and the later search for the
  # object's dynamic type takes a non-pointer store for anything but a vtable pointer store, steps
  # over it and settles on a base class whose method is pure. The call becomes a call of
  # __cxa_pure_virtual, the function is then taken never to return, and its callers fall off
  # their end into the next function. The interned-constant probe of the constant manager hit it.
  # scripts/check-pure-virtual-calls finds such calls in a build's objects.
  # scripts/check-pure-virtual-calls_test builds a small case of it with these options.
  set(VELT_CODEGEN_WORKAROUNDS -fno-tree-slp-vectorize)
  target_compile_options(velt_build_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:${VELT_CODEGEN_WORKAROUNDS}>)
endif()
if(VELT_WERROR)
  target_compile_options(velt_build_flags INTERFACE -Werror)
endif()
# Position-independent code (for the shared library) lets g++ assume that any function with
# default visibility may be replaced by another library's at load time, so it neither inlines
# nor calls directly a function defined in the very same unit (a unity batch holds dozens of
# them). Nothing replaces these functions: the switch gives back those inlines and direct calls
# (g++ by default; clang already assumes it and takes the switch too).
target_compile_options(velt_build_flags INTERFACE -fno-semantic-interposition)
# No object holds the folders it was built in: __FILE__ (error texts, assertions) and the debug
# information name files relative to the source tree ("src/velt/native/Buffer.cc"), generated ones
# and the compile folder relative to the build folder ("./gen/..."). The build folder's map comes
# last (g++ takes the last match, clang 14 the longest). ccache rewrites both under its base_dir.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
# Every symbol is hidden but those marked for export: the wgpu* functions of the C interface (and
# the hooks of the tests and fuzz targets). A module linked with libwebgpu_velt.a then exports none
# of Velt's C++ names. g++ gives an STB_GNU_UNIQUE binding, which keeps a library loaded for good
# after its dlclose, to the static data of templates and inline functions of default visibility;
# hidden visibility leaves it only those of the standard library's templates over its own types,
# which -fno-gnu-unique makes plain weak symbols (the archive's step hides them too:
# src/velt/webgpu_velt/hide_symbols.py).
if(NOT WIN32)
  target_compile_options(velt_build_flags INTERFACE
    -fvisibility=hidden $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-fno-gnu-unique>)
endif()

# C++ compiles without exceptions: no code of the project throws one to catch (errors are values),
# and a unit with exceptions on gives every call that has a destructor to run behind it a landing
# pad, which the sanitizers then instrument. Two cold sanitized builds side by side (ccache off,
# -j3 each, the machine loaded at 20-40): the 103 compiles both finished took 1,554 s of CPU with
# exceptions and 1,360 s without (12% less; the test files 727 to 622 s, the libraries 826 to
# 739 s; the frontend's tests 278 to 229 s, the WGSL transforms 94 to 72 s); a compile of the
# core's batch alone both ways at once moved within the noise. Allocation failures still throw std::bad_alloc, from the one file
# compiled with exceptions (VELT_EXCEPTIONS_ON, lumo/utils/memory/allocation_failure.cc): the
# frames it passes through keep their unwind tables, only their destructors do not run, and
# nothing but a test of that failure catches it. A standard-library error of the kind a test
# would have caught (std::bad_variant_access, an absent optional's value()) ends the process
# instead, which fails the test all the same. The Windows build keeps exceptions.
if(WIN32)
  set(velt_exceptions_default ON)
else()
  set(velt_exceptions_default OFF)
endif()
option(VELT_EXCEPTIONS "Compile C++ with exceptions" ${velt_exceptions_default})
set(VELT_EXCEPTIONS_ON "")
if(NOT VELT_EXCEPTIONS)
  target_compile_options(velt_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  set(VELT_EXCEPTIONS_ON -fexceptions)
endif()
target_include_directories(velt_build_flags INTERFACE ${VELT_SOURCE_ROOT} ${VELT_GENERATED_ROOT})

if(VELT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # clang instruments every function with a stack frame for AddressSanitizer's use-after-return
  # check by default, which then stays off unless ASAN_OPTIONS turns it on
  # (detect_stack_use_after_return=1); scripts/test and scripts/fuzz never do. Leaving that
  # instrumentation out cut the compile time of three -O1 library batches by 16%, 8% and none,
  # of a test batch at -O0 by 4%, and takes a branch out of every sanitized function; the checks
  # that run stay.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fsanitize-address-use-after-return=never)
  endif()
  # AddressSanitizer checks each memory access with code inlined at the access; outlined, each
  # check is a call into its runtime instead: the same checks, an eighth to a sixth less code for
  # an -O1 library batch to optimise and generate (about 14% of its compile time; nothing gained
  # at -O0, where test files compile), but a call per checked access at run time, where the
  # corpus sweeps spend theirs. Measured (ccache off, both ways at the same moment): batches of the
  # WGSL resolver and transforms compiled in 13% and 7% less CPU, one of the frontend in none; the
  # resolver's and the parser's tests ran 11% and 5% longer. Over the native stage (about 1,000 s
  # of library compiles, most of them the compiler's, and as much of test runs) that nets a few
  # tens of seconds of CPU at most, within the noise: off by default.
  option(VELT_SANITIZE_OUTLINE
         "AddressSanitizer checks as calls into its runtime instead of inline code (same checks)" OFF)
  if(VELT_SANITIZE_OUTLINE)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      add_compile_options(-fsanitize-address-outline-instrumentation)
    else()
      add_compile_options(--param=asan-instrumentation-with-call-threshold=0)
    endif()
  endif()
endif()
# ThreadSanitizer (scripts/test's lane, in its own build folder): every library and test file.
if(VELT_TSAN)
  if(VELT_SANITIZE)
    message(FATAL_ERROR "VELT_TSAN and VELT_SANITIZE exclude each other: one build folder each")
  endif()
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()
# Coverage instrumentation for libFuzzer in every library object the fuzz targets reach (it costs
# a quarter of a file's compile time); only the fuzz targets link its driver. Test files
# (velt_test_options), the libraries matching VELT_NOT_FUZZED (reached, but left out by choice) and
# the targets no fuzz target links (velt_unfuzz_unreached_targets) leave it out.
set(VELT_NOT_FUZZED
    "^(velt_utils|velt_native_vulkan|lumo_spirv_.*|lumo_core_ir.*|lumo_wgsl_ir|lumo_wgsl_reader_program_to_ir)$")
if(VELT_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# velt_generated(NAME OUTPUTS...): a target NAME of its own for the outputs of a custom command
# defined just before, in the same folder. A custom command whose outputs only a library lists
# runs after everything that library links is built (CMake orders a target's custom commands after
# its dependencies, for the tools they might run), and every file compiled against the library
# waits for it: the SPIR-V reader's operand table waited for the resolver and the WGSL transforms.
# Listed by a target without dependencies as well, the command waits for nothing (CMake keeps the
# dependencies all its users share). These generators are scripts of the source tree.
function(velt_generated name)
  add_custom_target(${name} DEPENDS ${ARGN})
endfunction()

# velt_library(NAME [OBJECT] SOURCES ... [DEPS ...]): one static library per area (OBJECT: a set
# of objects another library takes in with $<TARGET_OBJECTS:NAME>, compiled with its own options).
# DEPS are linked publicly: a library may include the headers of what it links.
function(velt_library name)
  cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_OBJECT)
    add_library(${name} OBJECT ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PUBLIC velt_build_flags ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VELT_LIBRARIES ${name})
  velt_library_options(${name})
  if(VELT_FUZZ AND name MATCHES "${VELT_NOT_FUZZED}")
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  velt_precompile_library_headers(${name})
endfunction()

# velt_defined_targets(OUT): every target the project's folders define, the top folder's first.
function(velt_defined_targets out)
  set(targets)
  set(directories ${CMAKE_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(defined DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${defined})
    list(APPEND directories ${children})
  endwhile()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# velt_unfuzz_unreached_targets(FUZZ_TARGETS...): once every target is defined, the targets that
# none of FUZZ_TARGETS links, directly or through other libraries (the HLSL writer, the test
# helpers, the benchmarks, the sample, the shared library's entry points), lose the coverage
# instrumentation; libraries (velt_library) among them take the libraries' uninstrumented
# precompiled header.
function(velt_unfuzz_unreached_targets)
  set(reached)
  set(pending ${ARGN})
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target} OR target IN_LIST reached)
      continue()
    endif()
    list(APPEND reached ${target})
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(sources ${target} SOURCES)
    foreach(item IN LISTS links sources)
      # Dependencies written as $<LINK_ONLY:NAME> and object libraries taken in as sources.
      if(item MATCHES "^\\$<(LINK_ONLY|TARGET_OBJECTS):([^>]+)>$")
        set(item ${CMAKE_MATCH_2})
      endif()
      if(item AND TARGET ${item})
        list(APPEND pending ${item})
      endif()
    endforeach()
  endwhile()
  get_property(libraries GLOBAL PROPERTY VELT_LIBRARIES)
  velt_defined_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target IN_LIST reached OR target MATCHES "_pch$")
      continue()
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options AND "-fno-sanitize=fuzzer-no-link" IN_LIST options)
      continue()
    endif()
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
    if(VELT_PRECOMPILE_HEADERS AND target IN_LIST libraries)
      velt_unfuzzed_library_pch(pch ${target})
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${pch})
      add_dependencies(${target} ${pch})
    endif()
  endforeach()
endfunction()

# velt_test(NAME SOURCES ... [DEPS ...] [SHARDS N] [COST SECONDS] [ENVIRONMENT VAR=VALUE ...]
#           [TIMEOUT SECONDS] [UNLOADS_LIBRARIES]): one GoogleTest binary per library, registered
# with CTest as one test, or, with SHARDS, as N tests NAME.1ofN .. NAME.NofN that each run every Nth
# of its tests (GoogleTest's sharding), so that a long binary keeps several cores busy. COST is
# about what the whole binary takes on one core: CTest starts the costliest entries first. The times
# CTest measured in an earlier run order only the entries without a COST (CMake 3.25: a COST
# property always wins), so a COST is an entry's order for good, and a long entry without one starts
# among the last. The binaries share one main (cmake/TestMain.cc): an entry whose cases all skipped
# shows as skipped (exit code 77), and each entry writes its counts and skip reasons to
# test-summaries/ENTRY.txt in the build folder, which scripts/test sums.
# UNLOADS_LIBRARIES: a binary that tests unloading, linked with the C library's dlclose rather
# than velt_keep_libraries_mapped's.
# velt_keep_libraries_mapped: the test binaries' dlclose, which leaves every library mapped
# (cmake/KeepLibrariesMapped.cc). An object library, so that every binary linking it holds the
# definition, exported so that libraries opened at run time bind to it.
function(velt_keep_libraries_mapped_target)
  if(TARGET velt_keep_libraries_mapped)
    return()
  endif()
  add_library(velt_keep_libraries_mapped OBJECT ${CMAKE_SOURCE_DIR}/cmake/KeepLibrariesMapped.cc)
  target_link_libraries(velt_keep_libraries_mapped PRIVATE velt_build_flags)
  target_link_options(velt_keep_libraries_mapped INTERFACE
                      -Wl,--export-dynamic-symbol=dlclose)
endfunction()

function(velt_test name)
  # The Windows build has test binaries of its own (velt_windows_test), run under Wine.
  if(NOT VELT_BUILD_TESTS OR WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "UNLOADS_LIBRARIES" "SHARDS;COST;TIMEOUT" "SOURCES;DEPS;ENVIRONMENT"
                        ${ARGN})
  velt_keep_libraries_mapped_target()
  if(NOT TARGET velt_test_main)
    add_library(velt_test_main STATIC ${CMAKE_SOURCE_DIR}/cmake/TestMain.cc)
    target_link_libraries(velt_test_main PRIVATE velt_build_flags GTest::gtest GTest::gmock)
    velt_test_options(velt_test_main)
    # Linked into executables only: compiled as they are, it takes the tests' shared header (its
    # compile went from 6.4 to 1.1 s of CPU).
    set_target_properties(velt_test_main PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(velt_test_main PRIVATE -fPIE)
    velt_precompile_test_headers(velt_test_main)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-summaries)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velt_build_flags ${ARG_DEPS} GTest::gtest GTest::gmock
                        velt_test_main)
  if(NOT ARG_UNLOADS_LIBRARIES)
    target_link_libraries(${name} PRIVATE velt_keep_libraries_mapped)
  endif()
  velt_test_options(${name})
  velt_precompile_test_headers(${name})
  set(environment VELT_SOURCE_DIR=${CMAKE_SOURCE_DIR} VELT_BINARY_DIR=${CMAKE_BINARY_DIR}
      ${ARG_ENVIRONMENT})
  set(summaries ${CMAKE_BINARY_DIR}/test-summaries)
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "${environment};VELT_TEST_SUMMARY=${summaries}/${name}.txt" SKIP_RETURN_CODE 77)
    if(ARG_COST)
      set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
    endif()
    if(ARG_TIMEOUT)
      set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test ${name}.${number}of${ARG_SHARDS})
    add_test(NAME ${test} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT
      "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index};VELT_TEST_SUMMARY=${summaries}/${test}.txt"
      SKIP_RETURN_CODE 77)
    if(ARG_COST)
      math(EXPR cost "(${ARG_COST} + ${ARG_SHARDS} - 1) / ${ARG_SHARDS}")
      set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
    if(ARG_TIMEOUT)
      set_tests_properties(${test} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
  endforeach()
endfunction()
