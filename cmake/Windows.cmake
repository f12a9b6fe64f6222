# The Windows build, cross-compiled with mingw-w64 (cmake/MinGW-w64.cmake) and run under Wine by
# scripts/test-windows: the libraries the Direct3D backends link and the Windows test binaries. No
# file of it is compiled in the native build, and no native test binary is built here.

enable_language(RC)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The static libraries are archived by LLVM's ar and ranlib when installed (Debian's llvm): binutils'
# ar and ranlib each build the archive's symbol index slowly for these PE objects, whose every
# inline function has a section of its own: the frontend's 18 objects (52 MB) took 49 s of CPU in
# ar and ranlib and 0.1 s in llvm-ar. lld reads either archive.
find_program(VELT_LLVM_AR llvm-ar)
find_program(VELT_LLVM_RANLIB llvm-ranlib)
if(VELT_LLVM_AR AND VELT_LLVM_RANLIB)
  set(CMAKE_AR ${VELT_LLVM_AR})
  set(CMAKE_RANLIB ${VELT_LLVM_RANLIB})
else()
  message(STATUS "llvm-ar or llvm-ranlib is missing (Debian's llvm): binutils' archiver, slower")
endif()

# Windows 10 API level; no min/max macros from <windows.h>. Not WIN32_LEAN_AND_MEAN: the full
# <windows.h> brings mingw-w64's <rpcndr.h>, which the DirectX headers' own include of it must
# find already read (they ask for a newer version than mingw-w64 declares). Large test files
# exceed the 32,768 sections of a plain COFF object.
target_compile_definitions(velt_build_flags INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)
target_compile_options(velt_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wa,-mbig-obj>)
# The batches below, with their precompiled headers, outgrow the lines over which g++ tracks
# columns (even with -flarge-source-files, which cost a tenth more time), and g++ then notes that
# it turns -Wmisleading-indentation off from there on: off from the start, it notes nothing.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-misleading-indentation>)
# The dependency prefix's headers are named relative to it, as Velt's own files are relative to
# the source tree (cmake/Velt.cmake); the toolchain file maps the dependencies' own builds.
if(VELT_WINDOWS_DEPS_PREFIX)
  add_compile_options(-ffile-prefix-map=${VELT_WINDOWS_DEPS_PREFIX}/=)
endif()

# The checks that need no sanitizer runtime, in the libraries and the tests: libstdc++'s assertions
# (an index out of range, front() of an empty container, ...) and UndefinedBehaviorSanitizer's
# checks compiled to a trap instruction (signed overflow, a shift out of range, a null or
# misaligned access, an unreachable point, ...); either ends the process with an error code, which
# the stage reports as a failure (its crash checks show that it does). The dynamic-type check
# (-fsanitize=vptr) is left out: it has no trap form, only the runtime's report.
target_compile_definitions(velt_build_flags INTERFACE _GLIBCXX_ASSERTIONS)
target_compile_options(velt_build_flags INTERFACE -fsanitize=undefined -fno-sanitize=vptr
                       -fsanitize-undefined-trap-on-error)

# The Windows 10 manifest, linked into every executable.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/velt_windows_manifest.rc
     CONTENT "1 24 \"${CMAKE_SOURCE_DIR}/cmake/windows/velt.manifest\"\n")
set(VELT_WINDOWS_MANIFEST_RC ${CMAKE_BINARY_DIR}/velt_windows_manifest.rc)

# velt_windows_test(NAME SOURCES ... [DEPS ...] [D3D11] [SECONDS S] [FILTER F]
# [EXTRA_RUN FILTER OVERRIDES]... [ONLY_RUN FILTER OVERRIDES]...): a GoogleTest binary of the
# Windows build. scripts/test-windows runs it (the tests F matches, all by default) in one Wine
# process with Wine's own d3d11 and dxgi (WINEDLLOVERRIDES d3d11,dxgi=b), or DXVK's with D3D11
# (=n); each EXTRA_RUN is one more process running the tests FILTER matches with OVERRIDES instead
# (entries separated by spaces, since a semicolon would split the CMake list). An ONLY_RUN is such
# a process for tests that can run only with its OVERRIDES: the first process leaves them out
# rather than counting them as skipped. SECONDS: about how long its first process takes under Wine
# on lavapipe; the stage starts the longest processes first, so that its lanes end together.
set(VELT_WINDOWS_TEST_RUNS "")

# velt_windows_own_units(SOURCES...): a file that includes <initguid.h> defines the interface ids
# of the Direct3D headers it includes next, so it compiles alone, without the precompiled header
# (which has read those headers without it) and outside the batches (whose other files would
# then define them too).
function(velt_windows_own_units)
  foreach(source IN LISTS ARGN)
    if(source MATCHES "\\.cc$" AND EXISTS "${source}")
      file(STRINGS "${source}" lines REGEX "^#include <initguid\\.h>")
      if(lines)
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
                                    SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()
function(velt_windows_test name)
  cmake_parse_arguments(ARG "D3D11" "FILTER;SECONDS" "SOURCES;DEPS;EXTRA_RUN;ONLY_RUN" ${ARGN})
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 1)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${VELT_WINDOWS_MANIFEST_RC})
  target_link_libraries(${name} PRIVATE velt_build_flags ${ARG_DEPS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  velt_test_options(${name})
  # As few batches as hold velt_windows_test_batch_size files each, the files shared out evenly
  # among them (35 files in batches of at most 18: 18 and 17).
  set(batched ${ARG_SOURCES})
  list(FILTER batched INCLUDE REGEX "\\.cc$")
  list(LENGTH batched count)
  set(size ${velt_windows_test_batch_size})
  if(count GREATER 0)
    math(EXPR batches "(${count} + ${size} - 1) / ${size}")
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
  velt_precompile_test_headers(${name})
  if(ARG_D3D11)
    set(overrides "d3d11,dxgi=n")
  else()
    set(overrides "d3d11,dxgi=b")
  endif()
  set(extra_runs "")
  set(excluded "")
  foreach(kind EXTRA_RUN ONLY_RUN)
    list(LENGTH ARG_${kind} count)
    if(count GREATER 0)
      math(EXPR last "${count} - 1")
      foreach(index RANGE 0 ${last} 2)
        math(EXPR next "${index} + 1")
        list(GET ARG_${kind} ${index} filter)
        list(GET ARG_${kind} ${next} extra)
        list(APPEND extra_runs "${name}.exe|${extra}|${filter}|1")
        if(kind STREQUAL "ONLY_RUN" AND NOT filter IN_LIST excluded)
          list(APPEND excluded "${filter}")
        endif()
      endforeach()
    endif()
  endforeach()
  set(main_filter "${ARG_FILTER}")
  if(excluded)
    list(JOIN excluded ":" negative)
    if(main_filter MATCHES "-")
      set(main_filter "${main_filter}:${negative}")
    else()
      set(main_filter "${main_filter}-${negative}")
    endif()
  endif()
  set(runs ${VELT_WINDOWS_TEST_RUNS} "${name}.exe|${overrides}|${main_filter}|${ARG_SECONDS}"
      ${extra_runs})
  set(VELT_WINDOWS_TEST_RUNS ${runs} PARENT_SCOPE)
endfunction()

# The Vulkan headers: Debian's libvulkan-dev, which are the same for every platform (the Win32
# surface's declarations come from the backend's own VulkanHeaders.h). Only their two folders are
# put on the include path, through links in the build tree: /usr/include itself holds the host's C
# library headers. The loader, vulkan-1.dll, is opened at run time (under Wine, Wine's, which
# passes the calls to the host's loader and so to lavapipe).
set(velt_vulkan_include ${CMAKE_BINARY_DIR}/vulkan-include)
file(MAKE_DIRECTORY ${velt_vulkan_include})
foreach(folder vulkan vk_video)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing (libvulkan-dev)")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${velt_vulkan_include}/${folder} SYMBOLIC)
endforeach()
add_library(velt_windows_vulkan_headers INTERFACE)
target_include_directories(velt_windows_vulkan_headers SYSTEM INTERFACE ${velt_vulkan_include})

# The frontend and the Lumo libraries it links, as the native build defines them, without their
# test binaries (they run natively) and without what needs a dependency the Windows build lacks:
# nothing: the Vulkan backend is in, with Lumo's SPIR-V writer, and SPIR-V shader sources are
# validated by SPIRV-Tools' core library from the dependency cache. Only what a target of this
# build links is compiled. Their speed matters little under Wine and their compile time much:
# they compile at -Og, in batches (file-local names are unique per target, as the native build's
# batches need; g++ takes a batched file for a header and warns of its file-local types).
set(VELT_BUILD_TESTS OFF)
set(VELT_BACKEND_VULKAN ON)
set(VELT_BACKEND_D3D11 ON)
set(VELT_BACKEND_D3D12 ON)
set(CMAKE_UNITY_BUILD ON)
# Batches of thirty-two: at -O0 most of a batch's time is generating the code of the inline
# functions and templates its files use, which each batch generates again (of the functions the
# Lumo and frontend objects define, one in six was a copy of one in another batch of the same
# library): the WGSL syntax tree's 79 files took 22.3 s of CPU in ten batches of eight and 10.6 s
# in one; all the compiles this changed, 936 s before and 836 s after, side by side.
set(CMAKE_UNITY_BUILD_BATCH_SIZE 32)
get_directory_property(velt_root_compile_options COMPILE_OPTIONS)
# -Og rather than -O0: at -O0 g++ writes about three times the assembly, and the assembler alone
# took a quarter of a batch's time (the WGSL syntax-tree transforms' batch: 14.0 MB of object code
# at -O0, 4.7 MB at -Og); side by side, ccache off, the SPIR-V reader's parser batch took 74.0 s
# of CPU at -O0 and 54.4 s at -Og, the WGSL transforms' 59.8 s and 46-51 s, the frontend's fourth
# batch 53.2 s and 47.9 s. -Wno-stringop-overflow is the Direct3D side's below (a false warning
# inside libstdc++ once g++ optimises).
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Og> $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>
                    $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow>)
# Their precompiled header is compiled at -Og too.
set(VELT_PCH_VARIANT _batched)
# The foundation and platform libraries too: the same precompiled header and batches, instead of
# one -O1 unit per file with a precompiled header of their own.
add_subdirectory(src/velt/foundation)
add_subdirectory(src/velt/api)
add_subdirectory(src/velt/platform)

# The part of the frontend the Windows tests need so far: errors, system handles and events, and
# the serial keeping of queues.
set(native ${CMAKE_SOURCE_DIR}/src/velt/native)
velt_library(velt_native_system
  SOURCES
    ${native}/Error.cc
    ${native}/ErrorData.cc
    ${native}/ErrorSink.cc
    ${native}/ExecutionQueueBase.cc
    ${native}/SystemEvent_win.cc
    ${native}/SystemHandle_win.cc
  DEPS
    velt_foundation
    velt_webgpu_headers
    absl::str_format
)

add_subdirectory(src/lumo/utils EXCLUDE_FROM_ALL)
add_subdirectory(src/lumo/lang/core EXCLUDE_FROM_ALL)
add_subdirectory(src/lumo/lang/wgsl EXCLUDE_FROM_ALL)
add_subdirectory(src/lumo/lang/hlsl EXCLUDE_FROM_ALL)
# Lumo's SPIR-V writer, for the Vulkan backend; SPIR-V shader sources: SPIRV-Tools' core library
# (validator and binary parser) from the dependency cache, and the SPIR-V reader.
foreach(folder type intrinsic ir writer/common writer/raise writer/printer writer reader/ast_lower
        reader/ast_parser reader)
  add_subdirectory(src/lumo/lang/spirv/${folder} EXCLUDE_FROM_ALL)
endforeach()
add_subdirectory(src/velt/native EXCLUDE_FROM_ALL)
target_link_libraries(velt_native_vulkan PUBLIC velt_windows_vulkan_headers)
# The sample and what it links besides the frontend: the C layer, the command-line parser and the
# surface of a GLFW window (GLFW from the dependency cache).
add_subdirectory(src/velt/proc EXCLUDE_FROM_ALL)
add_subdirectory(src/velt/utils EXCLUDE_FROM_ALL)
add_subdirectory(sample)
unset(VELT_BUILD_TESTS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${velt_root_compile_options}")

# The Direct3D side (the libraries and test binaries below, and any added to them) compiles in
# batches as well, sixteen library files or up to eighteen test files to a batch, every file of
# it having met <windows.h> and the Direct3D headers: each file alone read them, GoogleTest and the
# frontend's headers again, 35-50 s a file under load. Its libraries and its tests share one
# precompiled header each, which holds the Direct3D headers too.
# At most eighteen test files to a batch, rather than the native build's larger ones: g++'s time
# grows faster than a batch (the Vulkan tests' 32 files took 142 s of CPU in one batch, 118 s in
# two of sixteen, 126 s in four of eight), and the Direct3D 12, Vulkan and Direct3D 11 tests then
# fall in two batches each that share two cores to the end of the build. Two batches rather than
# three of twelve: side by side, ccache off, the Vulkan tests' 33 files took 125.2 s of CPU in two
# and 133.0 s in three, the Direct3D 12 tests' 35 files 164.7 s in two and 172.8 s in three.
set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
set(velt_windows_test_batch_size 18)
# All of it, libraries and tests, at -Og: at -O0 g++ writes about 2.5 times the assembly (the
# Vulkan tests' first batch: 21 MB of object code, 55 s of its 179 s of CPU in the assembler),
# and at -O1 it spends longer optimising than it saves (231 s); at -Og that batch took 142 s and
# the Direct3D 12 backend's first batch 20 s instead of 29 s at -O1. The checks are the same at
# every level: libstdc++'s assertions and UndefinedBehaviorSanitizer's traps are compiled in.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Og>)
set(VELT_TEST_OPTIMIZATION -Og)
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
# g++ 12 optimising with UndefinedBehaviorSanitizer's checks inlines std::string's operator+ and then
# warns that the copy into the new string overflows its small buffer (inside libstdc++'s own
# headers, as with -Warray-bounds above): a false -Wstringop-overflow on a correct concatenation.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow>)
set(VELT_PCH_VARIANT _windows)
set(VELT_PCH_EXTRA_HEADERS <windows.h> <wrl/client.h> <dxgi1_6.h> <d3d11_4.h> <d3d12.h>
    <d3dcompiler.h>)
set(VELT_PCH_EXTRA_DEPS velt_windows_directx)

# A DLL that lies only beside the test executables (the SharedLibrary search-order tests).
add_library(velt_test_module SHARED
            ${CMAKE_SOURCE_DIR}/src/velt/foundation/SharedLibraryTestModule_win.cc)
set_target_properties(velt_test_module PROPERTIES PREFIX "")

set(foundation ${CMAKE_SOURCE_DIR}/src/velt/foundation)
set(platform ${CMAKE_SOURCE_DIR}/src/velt/platform)
velt_windows_test(velt_windows_foundation_tests SECONDS 10
  SOURCES
    ${foundation}/GpuInfo_test.cc
    ${foundation}/LinkedList_test.cc
    ${foundation}/Log_test.cc
    ${foundation}/Math_test.cc
    ${foundation}/RefCounted_test.cc
    ${foundation}/SharedLibrary_win_test.cc
    ${foundation}/SlabAllocator_test.cc
    ${foundation}/SystemUtils_win_test.cc
    ${foundation}/ThreadLocalObject_test.cc
    ${foundation}/ThreadNumbers_test.cc
    ${foundation}/WeakRef_test.cc
    ${foundation}/WindowsUtils_test.cc
    ${platform}/Platform_test.cc
    ${platform}/TraceEventScope_test.cc
    ${platform}/WorkerTaskPool_test.cc
    ${platform}/WorkerTaskPool_win_test.cc
    ${native}/SystemEvent_win_test.cc
    ${native}/SystemHandle_win_test.cc
  DEPS
    velt_foundation
    velt_platform
    velt_native_system
)
add_dependencies(velt_windows_foundation_tests velt_test_module)

# The frontend under Wine: the instance, the null backend's devices, and SPIR-V validation. On
# DXVK, where the instance's Direct3D 11 backend finds its adapter without warnings (Wine's own
# d3d11 lacks what the backend needs).
velt_windows_test(velt_windows_native_tests D3D11
  SOURCES
    ${native}/Instance_test.cc
    ${native}/SpirvValidation_test.cc
    ${native}/SurfaceWindow_win_test.cc
    ${native}/null/DeviceNull_test.cc
  DEPS
    velt_native
)

# The Direct3D headers and import libraries. directx-headers-dev's headers come first: mingw-w64's
# own d3d12.h lacks ID3D12Device2 and later and the versioned root signatures.
add_library(velt_windows_directx INTERFACE)
target_include_directories(velt_windows_directx SYSTEM BEFORE INTERFACE /usr/include/directx)
target_link_libraries(velt_windows_directx INTERFACE d3d12 d3d11 dxgi dxguid)

# The code both Direct3D backends share: HRESULT errors, the platform libraries loaded at run
# time, the DXGI format tables, adapter discovery, the backend, physical-device and device bases,
# the queue's serial waits, and shader compilation (HLSL from Lumo, FXC and DXC, the cache key).
set(d3d ${native}/d3d)
velt_library(velt_native_d3d
  SOURCES
    ${d3d}/BackendD3D.cc
    ${d3d}/BlendStencilD3D.cc
    ${d3d}/D3DCompilationRequest.cc
    ${d3d}/D3DError.cc
    ${d3d}/DeviceD3D.cc
    ${d3d}/PhysicalDeviceD3D.cc
    ${d3d}/PlatformFunctions.cc
    ${d3d}/QueueD3D.cc
    ${d3d}/ShaderUtils.cc
    ${d3d}/UtilsD3D.cc
    ${d3d}/SwapChainD3D.cc
    ${d3d}/KeyedMutex.cc
    ${d3d}/SharedFenceD3D.cc
    ${d3d}/SharedTextureMemoryD3D.cc
  DEPS
    lumo_core_ir_transform
    lumo_hlsl_writer
    lumo_wgsl_ast_transform
    lumo_wgsl_reader
    velt_foundation
    velt_native
    velt_native_system
    velt_platform
    velt_windows_directx
    velt_webgpu_headers
    absl::flat_hash_map
    absl::inlined_vector
    absl::str_format
)
velt_windows_test(velt_native_d3d_tests
  SOURCES
    ${d3d}/BackendD3D_test.cc
    ${d3d}/BlendStencilD3D_test.cc
    ${d3d}/CommandBufferReplayD3D_test.cc
    ${d3d}/D3DError_test.cc
    ${d3d}/DeviceD3D_test.cc
    ${d3d}/PhysicalDeviceD3D_test.cc
    ${d3d}/PlatformFunctions_test.cc
    ${d3d}/QueueD3D_test.cc
    ${d3d}/D3DCompilationRequest_test.cc
    ${d3d}/ShaderUtils_test.cc
    ${d3d}/UtilsD3D_test.cc
    ${d3d}/KeyedMutex_test.cc
    ${d3d}/SharedFenceD3D_test.cc
    ${d3d}/SharedTextureMemoryD3D_test.cc
  DEPS
    velt_native_d3d
  ONLY_RUN "PlatformFunctionsTest.MissingFXCompiler*" "d3dcompiler_47=d"
)

# The Direct3D 11 backend. The instance connects it, so the frontend links it (the static libraries
# of the frontend and the backend refer to each other). Its tests run on DXVK's d3d11 and dxgi;
# the builtin-runtime tests again on Wine's own, which lacks what the backend needs.
set(d3d11 ${native}/d3d11)
velt_library(velt_native_d3d11
  SOURCES
    ${d3d11}/BackendD3D11.cc
    ${d3d11}/BindGroupD3D11.cc
    ${d3d11}/BindGroupLayoutD3D11.cc
    ${d3d11}/BufferD3D11.cc
    ${d3d11}/CommandRecordingContextD3D11.cc
    ${d3d11}/DeviceD3D11.cc
    ${d3d11}/DeviceInfoD3D11.cc
    ${d3d11}/PhysicalDeviceD3D11.cc
    ${d3d11}/PipelineLayoutD3D11.cc
    ${d3d11}/PlatformFunctionsD3D11.cc
    ${d3d11}/QuerySetD3D11.cc
    ${d3d11}/QueueD3D11.cc
    ${d3d11}/SamplerD3D11.cc
    ${d3d11}/TextureCopyD3D11.cc
    ${d3d11}/TextureD3D11.cc
    ${d3d11}/ComputePipelineD3D11.cc
    ${d3d11}/RenderPipelineD3D11.cc
    ${d3d11}/ShaderModuleD3D11.cc
    ${d3d11}/BindGroupTrackerD3D11.cc
    ${d3d11}/CommandBufferD3D11.cc
    ${d3d11}/RenderPassD3D11.cc
    ${d3d11}/SwapChainD3D11.cc
    ${d3d11}/SharedFenceD3D11.cc
    ${d3d11}/SharedTextureMemoryD3D11.cc
  DEPS
    velt_foundation
    velt_native
    velt_native_d3d
    velt_native_system
    velt_platform
    velt_windows_directx
    velt_webgpu_headers
    absl::inlined_vector
    absl::str_format
)
target_link_libraries(velt_native PUBLIC velt_native_d3d11)
velt_windows_test(velt_native_d3d11_tests D3D11 SECONDS 38
  SOURCES
    ${d3d11}/BackendD3D11_test.cc
    ${d3d11}/BindGroupD3D11_test.cc
    ${d3d11}/BufferD3D11_test.cc
    ${d3d11}/CommandRecordingContextD3D11_test.cc
    ${d3d11}/DeviceD3D11_test.cc
    ${d3d11}/PhysicalDeviceD3D11_test.cc
    ${d3d11}/PipelineLayoutD3D11_test.cc
    ${d3d11}/QuerySetD3D11_test.cc
    ${d3d11}/QueueD3D11_test.cc
    ${d3d11}/SamplerD3D11_test.cc
    ${d3d11}/TextureD3D11_test.cc
    ${d3d11}/ComputePipelineD3D11_test.cc
    ${d3d11}/RenderPipelineD3D11_test.cc
    ${d3d11}/ShaderModuleD3D11_test.cc
    ${d3d11}/BindGroupTrackerD3D11_test.cc
    ${d3d11}/CommandBufferD3D11_test.cc
    ${d3d11}/RenderPassD3D11_test.cc
    ${d3d11}/SwapChainD3D11_test.cc
    ${d3d11}/SharedFenceD3D11_test.cc
    ${d3d11}/SharedTextureMemoryD3D11_test.cc
    ${d3d11}/GpuCasesD3D11_test.cc
    ${native}/testing/GpuCaseRunner.cc
    ${native}/testing/GpuCaseTable.cc
  DEPS
    velt_native_d3d11
    velt_glfw_surface
    velt_proc
  ONLY_RUN "*BuiltinRuntime*" "d3d11,dxgi=b"
           "D3D11SwapChainTest.WinesDXGI*" "d3d11=n dxgi=b"
)
# The Direct3D 12 backend: its platform libraries, connection, physical device, device, queue and
# recording context. The instance connects it (Backends_autogen.h), so the frontend links it; the
# two static libraries depend on each other, which the linker resolves by repeating them.
set(d3d12 ${native}/d3d12)
velt_library(velt_native_d3d12
  SOURCES
    ${d3d12}/BackendD3D12.cc
    ${d3d12}/BufferD3D12.cc
    ${d3d12}/CPUDescriptorAllocatorD3D12.cc
    ${d3d12}/CommandBufferD3D12.cc
    ${d3d12}/CommandRecordingContextD3D12.cc
    ${d3d12}/D3D12Info.cc
    ${d3d12}/DeviceD3D12.cc
    ${d3d12}/HeapD3D12.cc
    ${d3d12}/PhysicalDeviceD3D12.cc
    ${d3d12}/PipelineLayoutD3D12.cc
    ${d3d12}/PlatformFunctionsD3D12.cc
    ${d3d12}/QuerySetD3D12.cc
    ${d3d12}/QueueD3D12.cc
    ${d3d12}/ResidencyManagerD3D12.cc
    ${d3d12}/ResourceAllocatorManagerD3D12.cc
    ${d3d12}/ShaderVisibleDescriptorRingD3D12.cc
    ${d3d12}/TextureCopySplitterD3D12.cc
    ${d3d12}/TextureD3D12.cc
    ${d3d12}/BufferTextureCopyD3D12.cc
    ${d3d12}/SamplerD3D12.cc
    ${d3d12}/SamplerHeapCacheD3D12.cc
    ${d3d12}/BindGroupLayoutD3D12.cc
    ${d3d12}/BindGroupD3D12.cc
    ${d3d12}/BindGroupStateTrackerD3D12.cc
    ${d3d12}/PassRecordingD3D12.cc
    ${d3d12}/RenderPassDescriptionsD3D12.cc
    ${d3d12}/ShaderModuleD3D12.cc
    ${d3d12}/PipelineStateCacheD3D12.cc
    ${d3d12}/ComputePipelineD3D12.cc
    ${d3d12}/RenderPipelineD3D12.cc
    ${d3d12}/SwapChainD3D12.cc
    ${d3d12}/SharedBufferMemoryD3D12.cc
    ${d3d12}/SharedFenceD3D12.cc
    ${d3d12}/SharedTextureMemoryD3D12.cc
  DEPS
    velt_foundation
    velt_platform
    velt_native
    velt_native_d3d
    velt_native_system
    velt_windows_directx
    velt_webgpu_headers
    absl::str_format
)
target_link_libraries(velt_native PRIVATE velt_native_d3d12)
velt_windows_test(velt_native_d3d12_tests SECONDS 50
  SOURCES
    ${d3d12}/BackendD3D12_test.cc
    ${d3d12}/BufferD3D12_test.cc
    ${d3d12}/CPUDescriptorAllocatorD3D12_test.cc
    ${d3d12}/CommandBufferD3D12_test.cc
    ${d3d12}/DeviceD3D12_test.cc
    ${d3d12}/HeapD3D12_test.cc
    ${d3d12}/PhysicalDeviceD3D12_test.cc
    ${d3d12}/PipelineLayoutD3D12_test.cc
    ${d3d12}/PlatformFunctionsD3D12_test.cc
    ${d3d12}/QuerySetD3D12_test.cc
    ${d3d12}/QueueD3D12_test.cc
    ${d3d12}/ResidencyManagerD3D12_test.cc
    ${d3d12}/ResourceAllocatorManagerD3D12_test.cc
    ${d3d12}/ShaderVisibleDescriptorRingD3D12_test.cc
    ${d3d12}/TextureCopySplitterD3D12_test.cc
    ${d3d12}/TextureD3D12_test.cc
    ${d3d12}/BufferTextureCopyD3D12_test.cc
    ${d3d12}/SamplerD3D12_test.cc
    ${d3d12}/SamplerHeapCacheD3D12_test.cc
    ${d3d12}/BindGroupLayoutD3D12_test.cc
    ${d3d12}/BindGroupD3D12_test.cc
    ${d3d12}/BindGroupStateTrackerD3D12_test.cc
    ${d3d12}/PassRecordingD3D12_test.cc
    ${d3d12}/PassPipelinesD3D12_test.cc
    ${d3d12}/RenderDrawD3D12_test.cc
    ${d3d12}/ShaderModuleD3D12_test.cc
    ${d3d12}/ComputePipelineD3D12_test.cc
    ${d3d12}/RenderPipelineD3D12_test.cc
    ${d3d12}/SwapChainD3D12_test.cc
    ${d3d12}/SharedBufferMemoryD3D12_test.cc
    ${d3d12}/SharedTextureMemoryD3D12_test.cc
    ${d3d12}/testing/RecordingCommandListD3D12.cc
    ${d3d12}/GpuCasesD3D12_test.cc
    ${native}/testing/GpuCaseRunner.cc
    ${native}/testing/GpuCaseTable.cc
  DEPS
    velt_native_d3d12
    velt_glfw_surface
    velt_proc
  ONLY_RUN "BackendD3D12MissingRuntimeTest.*" "d3d12="
           "BackendD3D12MissingRuntimeTest.*" "d3d11="
)
# The tests' DXC: copied into folders of their own as dxil.dll and dxcompiler.dll.
add_library(velt_fake_dxc SHARED ${d3d12}/testing/FakeDxc_win.cc)
set_target_properties(velt_fake_dxc PROPERTIES PREFIX "")
add_dependencies(velt_native_d3d12_tests velt_fake_dxc)

# The Vulkan backend's tests, on lavapipe through Wine's vulkan-1.dll (which hands the calls to the
# host's loader; the stage points it at lavapipe), with the Win32 surface's swap chain presenting in
# Win32 windows. ShaderModuleVk_test.cc judges every module it writes with SPIRV-Tools' validator
# linked in (so only in a build with it); SharedFenceVk_test.cc stays native-only: it imports and
# exports file descriptors (sync and opaque FDs, dma-bufs), which Windows has not. The two tests in
# the others that compare with the host's vulkaninfo skip under their reason.
set(vulkan ${native}/vulkan)
# The stand-in loader the backend tests script, a DLL beside the test binary.
add_library(velt_fake_vulkan_loader SHARED ${vulkan}/testing/FakeVulkanLoader.cc)
set_target_properties(velt_fake_vulkan_loader PROPERTIES PREFIX "")
target_link_libraries(velt_fake_vulkan_loader PRIVATE velt_build_flags velt_windows_vulkan_headers)
#
# A build without the SPIR-V validator (SPIRV-Tools, VELT_SPIRV_VALIDATION) hands no SPIR-V to the
# driver, the backend's own shaders included, so it makes no pipeline: the tests below, which draw,
# dispatch or copy through the backend's blit pipelines, are left out of such a build's run for that
# reason (the swap-chain tests present undrawn frames there and skip their window comparison).
set(vulkan_test_filter "*")
if(NOT VELT_SPIRV_VALIDATION)
  set(vulkan_tests_needing_shaders
    BlitDepthStencilVkTest.*
    VulkanClearBigIntegerWithDrawTest.*
    VulkanClearColorWithDrawTest.*
    VulkanQueryTest.ResolveCopiesRunsOfWrittenQueriesOverZeros
    VulkanQueryTest.DestroyedQuerySetOutlivesItsSubmittedWork
    VulkanClearBeforeResolveTest.*
    VulkanComputePassTest.*
    VulkanComputeTimestampTest.*
    CopyTextureForBrowserVkTest.*
    VulkanIndirectDrawValidationTest.*
    VulkanIndirectFirstInstanceTest.*
    VulkanPipelineCacheTest.*
    VulkanMonolithicPipelineCacheTest.*
    VulkanRenderPassTest.UpperLeftTriangleLandsTopLeft
    VulkanRenderPassTest.BundleDrawsAsThePassDoes
    VulkanRenderPassTest.BlendRowsMatchCpuArithmetic
    VulkanRenderPassTest.IndexedQuadColouredByUniform
    VulkanRenderPassTest.ScissorAndIndirectDraw
    VulkanRenderPassTest.ZeroWidthViewportRecordsAnEmptyViewport
    VulkanRenderPassTest.SameLayoutPipelinesRebindNothing
    VulkanRenderPassTest.FragDepthIsClampedToTheViewportDepthRange
    VulkanRenderPassTest.AsynchronousPipelineIsMadeOnAWorkerAndDraws
    VulkanRenderPassTest.DepthTestKeepsOrDiscardsByCompare
    VulkanRenderPassTest.StencilTestMasksTheSecondDraw
    VulkanRenderPassTest.ThreeDimensionalAttachmentRendersIntoItsSlice
    VulkanRenderPassTest.MultisampledDrawResolves
    VulkanRenderPassTest.OcclusionQueriesCountVisibleSamplesOnly
    VulkanRenderPassTest.BindGroupsRebindOnlyWhatTheLayoutChanged
    VulkanSkipDrawRenderTest.*
    VulkanMultiDrawRenderTest.*
    VulkanImmediateRenderTest.*
    VulkanSkipDrawMultiDrawTest.*
    VulkanMultisampleResolveDrawTest.*
    VulkanRenderPipelineTest.*
    VulkanExpandResolveTest.*
    VulkanExpandResolveClearWithDrawTest.*
    VulkanExpandResolveSkipDrawTest.*
    SampleTriangleVkTest.*
    VulkanTimestampConversionTest.*
    VulkanQuantizedTimestampTest.*
    Formats/BlitBufferToTextureVkTest.*
    Formats/BlitTextureToBufferVkTest.*
    CubeFormats/BlitTextureToBufferCubeVkTest.*
    VulkanComputeSplitTest.*
    VulkanPipelineAsyncTeardownTest.*
  )
  list(JOIN vulkan_tests_needing_shaders ":" vulkan_test_filter)
  set(vulkan_test_filter "*-${vulkan_test_filter}")
  set(vulkan_validated_test_sources "")
else()
  # The SPIR-V shader modules' test dispatches through the GPU cases' runner.
  set(vulkan_validated_test_sources ${vulkan}/ShaderModuleVk_test.cc
                                    ${native}/testing/GpuCaseRunner.cc)
  # It includes Lumo's headers, which <windows.h>'s macros (CONST) break: outside the batches and
  # the precompiled header that carry <windows.h>.
  set_source_files_properties(${vulkan}/ShaderModuleVk_test.cc PROPERTIES
                              SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
endif()
velt_windows_test(velt_windows_vulkan_tests SECONDS 35
  FILTER "${vulkan_test_filter}"
  SOURCES
    ${vulkan}/BackendVk_test.cc
    ${vulkan}/BindGroupLayoutVk_test.cc
    ${vulkan}/BindGroupVk_test.cc
    ${vulkan}/BlitBufferToTextureVk_test.cc
    ${vulkan}/BlitDepthStencilVk_test.cc
    ${vulkan}/BlitTextureToBufferVk_test.cc
    ${vulkan}/BufferVk_test.cc
    ${vulkan}/ClearWithDrawVk_test.cc
    ${vulkan}/CacheKeyVk_test.cc
    ${vulkan}/CommandBufferVk_test.cc
    ${vulkan}/ComputePassVk_test.cc
    ${vulkan}/CopyTextureForBrowserVk_test.cc
    ${vulkan}/CreatePipelineAsyncVk_test.cc
    ${vulkan}/DeviceVk_test.cc
    ${vulkan}/IndirectDrawValidationVk_test.cc
    ${vulkan}/PhysicalDeviceVk_test.cc
    ${vulkan}/PipelineCacheVk_test.cc
    ${vulkan}/PipelineLayoutVk_test.cc
    ${vulkan}/QuerySetVk_test.cc
    ${vulkan}/QueueVk_test.cc
    ${vulkan}/RenderPassStoreVk_test.cc
    ${vulkan}/RenderPassVk_test.cc
    ${vulkan}/RenderPassWorkaroundsVk_test.cc
    ${vulkan}/RenderPipelineVk_test.cc
    ${vulkan}/ResolveTextureLoadingUtilsVk_test.cc
    ${vulkan}/ResourceMemoryAllocatorVk_test.cc
    ${vulkan}/SamplerVk_test.cc
    ${vulkan_validated_test_sources}
    ${vulkan}/SwapChainVk_test.cc
    ${vulkan}/TextureVk_test.cc
    ${vulkan}/TimestampConversionVk_test.cc
    ${vulkan}/UtilsVulkan_test.cc
    ${vulkan}/VulkanInfo_test.cc
    ${vulkan}/testing/TestWindowWin32.cc
  DEPS
    velt_native
    velt_sample_triangle
    velt_windows_vulkan_headers
)
add_dependencies(velt_windows_vulkan_tests velt_fake_vulkan_loader)
# Its folder as the tests' extra library search path: the host's path under Wine's drive Z:, which
# is the host's root.
target_compile_definitions(velt_windows_vulkan_tests PRIVATE
  VELT_FAKE_VULKAN_LOADER_DIR="Z:$<TARGET_FILE_DIR:velt_fake_vulkan_loader>/"
  VELT_FAKE_VULKAN_LOADER_NAME="$<TARGET_FILE_NAME:velt_fake_vulkan_loader>")

# Surfaces of GLFW's Win32 windows.
velt_windows_test(velt_windows_glfw_surface_tests
  SOURCES ${CMAKE_SOURCE_DIR}/src/velt/utils/GlfwSurface_win_test.cc
  DEPS velt_glfw_surface velt_proc velt_native
)

# The tests' shader compiler: a d3dcompiler_47.dll beside the test binaries and the sample, which
# the backends and tests load from the application folder before the system's. It is Wine's
# compiler with vkd3d-shader 1.14's shader model 5.1 buffer declarations repaired
# (cmake/windows/DxbcRepair.h); nothing of it is in the libraries.
set(windows_support ${CMAKE_SOURCE_DIR}/cmake/windows)
add_library(velt_windows_repairing_compiler SHARED ${windows_support}/RepairingCompiler.cc
            ${windows_support}/DxbcRepair.cc ${windows_support}/RepairingCompiler.def)
set_target_properties(velt_windows_repairing_compiler PROPERTIES PREFIX "" OUTPUT_NAME
                      d3dcompiler_47)
target_link_libraries(velt_windows_repairing_compiler PRIVATE velt_build_flags
                      velt_windows_directx)

# Checks of the runtimes the stage gives the Direct3D backends (the prefix, DXVK, the display),
# and of the tests' compiler's repair.
velt_windows_test(velt_windows_d3d12_runtime_tests
  SOURCES ${windows_support}/D3D12Runtime_test.cc ${windows_support}/DxbcRepair.cc
          ${windows_support}/DxbcRepair_test.cc
  DEPS velt_windows_directx
)
velt_windows_test(velt_windows_d3d11_runtime_tests D3D11
  SOURCES ${CMAKE_SOURCE_DIR}/cmake/windows/D3D11Runtime_test.cc
  DEPS velt_windows_directx
  EXTRA_RUN "D3D11RuntimeTest.AnyRuntime*" "d3d11,dxgi=b"
)

# Both HLSL roads' output over the conformance cases, compiled by the tests' compiler with each
# Direct3D backend's options and made into pipelines (Wine's own d3d12 and d3d11). The cases are
# read with nlohmann's header-only JSON, taken from the build machine's headers; no Windows
# header meets Lumo's (no precompiled header). One Wine process runs it: a fixed sample of the
# cases, or every case with VELT_D3D_SWEEP=full.
set(lumo_hlsl ${CMAKE_SOURCE_DIR}/src/lumo/lang/hlsl/writer)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json-include)
file(CREATE_LINK /usr/include/nlohmann ${CMAKE_BINARY_DIR}/json-include/nlohmann SYMBOLIC)
add_executable(lumo_hlsl_d3dcompile_tests ${lumo_hlsl}/writer_d3dcompile_win_test.cc
               ${lumo_hlsl}/d3d_sweep_worker_win.cc
               ${CMAKE_SOURCE_DIR}/src/lumo/lang/wgsl/reader/test_corpus.cc
               ${VELT_WINDOWS_MANIFEST_RC})
target_include_directories(lumo_hlsl_d3dcompile_tests SYSTEM PRIVATE
                           ${CMAKE_BINARY_DIR}/json-include)
target_compile_definitions(lumo_hlsl_d3dcompile_tests PRIVATE
                           VELT_CHECKOUT_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(lumo_hlsl_d3dcompile_tests PRIVATE velt_build_flags lumo_hlsl_writer
                      lumo_wgsl_reader lumo_core_ir_transform lumo_wgsl_ast_transform
                      velt_windows_directx GTest::gtest GTest::gtest_main)
velt_test_options(lumo_hlsl_d3dcompile_tests)
set_target_properties(lumo_hlsl_d3dcompile_tests PROPERTIES UNITY_BUILD OFF)
list(APPEND VELT_WINDOWS_TEST_RUNS "lumo_hlsl_d3dcompile_tests.exe|d3d11,dxgi=b|*|33")

# Crashes on purpose: the stage checks that a crash ends the process at once.
add_executable(velt_windows_crash_check ${CMAKE_SOURCE_DIR}/cmake/windows/CrashCheck.cc
               ${VELT_WINDOWS_MANIFEST_RC})
target_link_libraries(velt_windows_crash_check PRIVATE velt_build_flags)

# webgpu_velt.dll with its import library, and the static libwebgpu_velt.a: what a Windows program
# links to use Velt, and what `cmake --install` installs. After the backends, whose libraries the
# static one gathers. scripts/test-windows installs them and builds and runs a C program against
# the installed tree alone (src/velt/webgpu_velt/check_install.py).
add_subdirectory(src/velt/webgpu_velt)

# webgpu_velt.dll loaded with LoadLibrary, used on a thread and freed with FreeLibrary, 20 rounds
# on the null, Vulkan and Direct3D 12 backends, and on Direct3D 11 (DXVK's) in a run of its own.
velt_windows_test(webgpu_velt_unload_tests SECONDS 12
  SOURCES
    src/velt/webgpu_velt/Unload_test.cc
  DEPS
    velt_webgpu_headers
  ONLY_RUN
    "*/D3D11" "d3d11,dxgi=n"
)
add_dependencies(webgpu_velt_unload_tests webgpu_velt)

# The files that compile alone, in every target of this folder.
get_directory_property(velt_windows_targets BUILDSYSTEM_TARGETS)
foreach(target IN LISTS velt_windows_targets)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(sources ${target} SOURCES)
    velt_windows_own_units(${sources})
  endif()
endforeach()

# Every program the stage runs finds the tests' compiler beside it.
foreach(run ${VELT_WINDOWS_TEST_RUNS})
  string(REGEX REPLACE "\\.exe\\|.*" "" target "${run}")
  add_dependencies(${target} velt_windows_repairing_compiler)
endforeach()
add_dependencies(velt_sample velt_windows_repairing_compiler)

# What scripts/test-windows runs: one line per Wine process, "executable|overrides|gtest
# filter|seconds".
list(JOIN VELT_WINDOWS_TEST_RUNS "\n" runs)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/windows-test-runs.txt CONTENT "${runs}\n")
# Whether the build validates SPIR-V (without it the Vulkan backend makes no pipeline), for the
# stage's sample check.
if(VELT_SPIRV_VALIDATION)
  set(validates 1)
else()
  set(validates 0)
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/windows-spirv-validation.txt CONTENT "${validates}\n")
