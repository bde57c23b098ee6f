# Cross-building korvani-dock for 64-bit Windows with Debian's mingw-w64
# (posix threads, for std::thread) against the static libraries that
# tools/windows-deps.sh builds. The tests run under Wine.
#   KORVANI_WIN_DEPS  the dependency prefix (environment or cache variable);
#                     default: the one tools/windows-deps.sh built last.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(korvani_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${korvani_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${korvani_host}-g++-posix)
set(CMAKE_RC_COMPILER ${korvani_host}-windres)

if(NOT KORVANI_WIN_DEPS)
  if(DEFINED ENV{KORVANI_WIN_DEPS})
    set(KORVANI_WIN_DEPS "$ENV{KORVANI_WIN_DEPS}")
  else()
    set(KORVANI_WIN_DEPS "/var/cache/korvani-dock/win-deps/current/prefix")
  endif()
endif()
set(KORVANI_WIN_DEPS "${KORVANI_WIN_DEPS}" CACHE PATH "prefix of the cross-built Windows dependencies")
if(NOT EXISTS "${KORVANI_WIN_DEPS}/lib/pkgconfig/libcurl.pc")
  message(FATAL_ERROR "no Windows dependencies in ${KORVANI_WIN_DEPS}: run tools/windows-deps.sh first")
endif()
# The sub-builds of try_compile see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANI_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${korvani_host} "${KORVANI_WIN_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${KORVANI_WIN_DEPS}")

# Only the prefix's .pc files: the host's Linux ones would otherwise win.
set(ENV{PKG_CONFIG_LIBDIR} "${KORVANI_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_EXECUTABLE pkg-config CACHE FILEPATH "")

# zlib from libz-mingw-w64-dev, linked in; every program is one .exe that
# needs no DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine runs what the build makes (gtest_discover_tests, ctest).
find_program(KORVANI_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KORVANI_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KORVANI_WINE}")
endif()
