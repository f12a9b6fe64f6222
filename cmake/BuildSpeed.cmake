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

# Each test binary precompiles GoogleTest's header once instead of parsing it in every test file.
# Library code gets no precompiled header, so that every library header still has to include what
# it uses; configure with -DVELT_PRECOMPILE_HEADERS=OFF to check the test files' includes too.
option(VELT_PRECOMPILE_HEADERS "Precompile GoogleTest's header for the test binaries" ON)

# velt_precompile_test_headers(TARGET): the precompiled header of one test binary.
function(velt_precompile_test_headers target)
  if(NOT VELT_PRECOMPILE_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Lets ccache reuse the precompiled header (clang otherwise records its build time in it).
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
endfunction()
