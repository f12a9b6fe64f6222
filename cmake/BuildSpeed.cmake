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

# The test binaries share one precompiled header of GoogleTest and GoogleMock, built once by
# velt_test_pch, instead of parsing them in every test file (or precompiling them once per test
# binary). Library code gets no precompiled header, so that every library header still has to
# include what it uses; configure with -DVELT_PRECOMPILE_HEADERS=OFF to check the test files'
# includes too.
option(VELT_PRECOMPILE_HEADERS "Precompile GoogleTest's headers for the test binaries" ON)

# velt_precompile_test_headers(TARGET): gives the test binary TARGET the shared precompiled header.
# The compiler checks that a precompiled header fits the options of the file using it (CMake passes
# -Winvalid-pch, an error under -Werror): a test binary's own macros and floating-point options do.
function(velt_precompile_test_headers target)
  if(NOT VELT_PRECOMPILE_HEADERS)
    return()
  endif()
  set(headers "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
              "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>")
  if(NOT TARGET velt_test_pch)
    # Compiled as the test executables are (position-independent executable code), so that the
    # header it precompiles is valid for them.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/velt_test_pch.cc
         CONTENT "// The host of the tests' precompiled header.\n")
    add_library(velt_test_pch OBJECT ${CMAKE_BINARY_DIR}/velt_test_pch.cc)
    set_target_properties(velt_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(velt_test_pch PRIVATE -fPIE)
    target_link_libraries(velt_test_pch PRIVATE velt_build_flags GTest::gtest GTest::gmock)
    velt_use_pch_options(velt_test_pch)
    target_precompile_headers(velt_test_pch PRIVATE ${headers})
  endif()
  velt_use_pch_options(${target})
  target_precompile_headers(${target} REUSE_FROM velt_test_pch)
endfunction()

# Options every user of a precompiled header needs.
function(velt_use_pch_options target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Lets ccache reuse the precompiled header (clang otherwise records its build time in it).
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()
