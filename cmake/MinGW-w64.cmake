# Cross-compiling for 64-bit Windows with Debian's mingw-w64 GCC. The "-posix" compilers use the
# winpthreads thread model: the default "win32" one has no std::thread or std::mutex. Executables
# link the GCC and C++ runtimes statically, so that they run under Wine without DLLs beside them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELT_MINGW_TRIPLE}-windres)

# The prebuilt dependencies (GoogleTest, Abseil) live under VELT_WINDOWS_DEPS_PREFIX, beside the
# compiler's own root; host programs (python3, the generators) are found on the host.
if(NOT VELT_WINDOWS_DEPS_PREFIX AND DEFINED ENV{VELT_WINDOWS_DEPS_PREFIX})
  set(VELT_WINDOWS_DEPS_PREFIX "$ENV{VELT_WINDOWS_DEPS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELT_WINDOWS_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${VELT_MINGW_TRIPLE} ${VELT_WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No object holds the folders it was built in (cmake/Velt.cmake): each project's source and build
# folders, and the dependency prefix whose headers it includes. For the dependencies' own builds
# (scripts/windows-deps); Velt's build maps its folders itself, in a build folder of any age.
set(velt_prefix_maps
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
if(VELT_WINDOWS_DEPS_PREFIX)
  string(APPEND velt_prefix_maps " -ffile-prefix-map=${VELT_WINDOWS_DEPS_PREFIX}/=")
endif()
string(APPEND CMAKE_C_FLAGS_INIT " ${velt_prefix_maps}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${velt_prefix_maps}")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
