# Cross-building korvani-dock for 64-bit Windows with Debian's mingw-w64
# (posix threads, for std::thread) against the static libraries that
# tools/windows-deps.sh builds. The tests run under Wine.
# Each of these is a cache or environment variable; by default, the one the
# script named last built or fetched:
#   KORVANI_WIN_DEPS      the libraries' prefix (tools/windows-deps.sh)
#   KORVANI_WEBVIEW2_SDK  the WebView2 SDK (tools/windows-webview2.sh)
#   KORVANI_WIN_QT        Qt's prefix (tools/windows-qt.sh), used with the windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(korvani_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${korvani_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${korvani_host}-g++-posix)
set(CMAKE_RC_COMPILER ${korvani_host}-windres)

# A prefix the cache variable names, else the environment, else the default.
macro(korvani_prefix_setting name default doc)
  if(NOT ${name})
    if(DEFINED ENV{${name}})
      set(${name} "$ENV{${name}}")
    else()
      set(${name} "${default}")
    endif()
  endif()
  set(${name} "${${name}}" CACHE PATH "${doc}")
endmacro()

korvani_prefix_setting(KORVANI_WIN_DEPS /var/cache/korvani-dock/win-deps/current/prefix
  "prefix of the cross-built Windows dependencies")
if(NOT EXISTS "${KORVANI_WIN_DEPS}/lib/pkgconfig/libcurl.pc")
  message(FATAL_ERROR "no Windows dependencies in ${KORVANI_WIN_DEPS}: run tools/windows-deps.sh first")
endif()
# The cache that holds that prefix holds the WebView2 SDK and Qt too.
get_filename_component(korvani_deps_cache "${KORVANI_WIN_DEPS}/../.." ABSOLUTE)

# The WebView2 SDK that tools/windows-webview2.sh fetched last.
korvani_prefix_setting(KORVANI_WEBVIEW2_SDK "${korvani_deps_cache}/webview2-current/sdk"
  "the WebView2 SDK (the NuGet package, unpacked)")
if(NOT EXISTS "${KORVANI_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "no WebView2 SDK in ${KORVANI_WEBVIEW2_SDK}: run tools/windows-deps.sh first")
endif()
# The sub-builds of try_compile see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANI_WIN_DEPS KORVANI_WEBVIEW2_SDK)

# Qt for Windows, from tools/windows-qt.sh (static; only with the windows).
korvani_prefix_setting(KORVANI_WIN_QT "${korvani_deps_cache}/qt-current/prefix"
  "prefix of the cross-built Qt for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANI_WIN_QT)
# moc, rcc and uic come from the Linux Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

set(CMAKE_FIND_ROOT_PATH /usr/${korvani_host} "${KORVANI_WIN_DEPS}" "${KORVANI_WIN_QT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${KORVANI_WIN_DEPS}" "${KORVANI_WIN_QT}")

# Only the prefix's .pc files: the host's Linux ones would otherwise win.
set(ENV{PKG_CONFIG_LIBDIR} "${KORVANI_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_EXECUTABLE pkg-config CACHE FILEPATH "")

# zlib from libz-mingw-w64-dev, linked in; every program is one .exe that
# needs no DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine runs what the build makes (gtest_discover_tests, ctest), through
# tools/wine-run.sh, which keeps the services a program starts off ctest's pipe.
find_program(KORVANI_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KORVANI_WINE)
  get_filename_component(korvani_wine_run "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${korvani_wine_run};${KORVANI_WINE}")
endif()
