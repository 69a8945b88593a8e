# CMake toolchain file: cross-compile for 64-bit Windows with Debian's MinGW-w64
# (posix threads flavour: g++-mingw-w64-x86-64-posix).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=scripts/windows/mingw-w64-x86_64.cmake \
#         -DCOURSEKIT_WINDEPS_PREFIX="$(scripts/deps/build-deps windows)" ...
#
# The prefix of the cross-built libraries (from scripts/deps/build-deps windows) is
# taken from -DCOURSEKIT_WINDEPS_PREFIX=... or, failing that, from the
# environment variable of the same name.  It is searched before the MinGW
# sysroot, for find_package/find_library/find_path and for pkg-config.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER  ${_mingw_triplet}-windres)
set(CMAKE_AR           ${_mingw_triplet}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB       ${_mingw_triplet}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# try_compile projects re-read this file without the cache: pass the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES COURSEKIT_WINDEPS_PREFIX)
if(NOT COURSEKIT_WINDEPS_PREFIX AND DEFINED ENV{COURSEKIT_WINDEPS_PREFIX})
  set(COURSEKIT_WINDEPS_PREFIX "$ENV{COURSEKIT_WINDEPS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_triplet})
# A plug-in's build names the Windows toolkit with -DCMAKE_PREFIX_PATH: it holds Windows files,
# so it is a root of its own.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
if(COURSEKIT_WINDEPS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${COURSEKIT_WINDEPS_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${COURSEKIT_WINDEPS_PREFIX}/lib/pkgconfig:/usr/${_mingw_triplet}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_mingw_triplet}/lib/pkgconfig")
endif()
# Never let pkg-config hand out the build machine's own .pc files.
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Run cross-built test programs (try_run, ctest) under Wine when it is there.
# Debian's wine64 keeps its 64-bit loader out of PATH.
find_program(_coursekit_wine64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(_coursekit_wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_coursekit_wine64}")
endif()
