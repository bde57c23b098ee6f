#!/usr/bin/env bash
# Cross-builds Qt for Windows (qtbase: Core, Gui, Widgets, Test, the qwindows
# platform plugin, the Windows styles; no offscreen platform, which needs
# FreeType) as static libraries
# with the project's mingw-w64, from Debian's own qt6-base source at the
# version of the Linux Qt: moc, rcc and uic come from that Linux Qt, and a
# Qt of another version would not accept them.
#
# Static, so that korvani-dock.exe is one file: an update replaces it alone
# and can leave no Qt DLL of another version behind (docs/windows.md says how
# the LGPL's terms are kept).
#
# The result is kept outside the clone, keyed by the version and the
# compiler, beside (not inside) the other libraries' cache entry:
#   $KORVANI_WIN_DEPS_CACHE/qt-<key>/prefix   (default /var/cache/korvani-dock/win-deps)
#   $KORVANI_WIN_DEPS_CACHE/qt-current        -> the last one built or reused
# The last line printed is the prefix. KORVANI_QT_JOBS sets the build's
# parallel jobs (default: the number of cores).
set -euo pipefail
# The whole script is read before any of it runs: bash reads a script as it
# goes, and an edit of this file during the long build would have the rest
# of the run execute whatever now stands at the old offsets (it once ran
# half a line and deleted a finished build with its work folder).
{
cd "$(dirname "$0")/.."

pin=qt6-base=6.4.2+dfsg-10
host=x86_64-w64-mingw32
recipe_rev=1 # raise when the configure line below changes what it produces

bash tools/install-missing.sh g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools \
  cmake ninja-build dpkg-dev xz-utils

# The host tools must be of the very same version as the sources.
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
if [ "$host_qt" != "${pin#*=}" ]; then
  echo "the Linux Qt is $host_qt, the Windows Qt is pinned to ${pin#*=}: raise the pin with the Linux Qt" >&2
  exit 1
fi

cache=${KORVANI_WIN_DEPS_CACHE:-/var/cache/korvani-dock/win-deps}
gcc_version=$(${host}-gcc-posix -dumpversion)
key=qt-$(printf '%s\n' "$pin" "gcc=$gcc_version" "recipe=$recipe_rev" | sha256sum | cut -c1-16)
dest=$cache/$key
prefix=$dest/prefix
if [ -f "$dest/done" ]; then
  ln -sfn "$key" "$cache/qt-current"
  echo "Qt for Windows reused from $dest" >&2
  echo "$prefix"
  exit 0
fi

echo "cross-building Qt for Windows into $dest (20 minutes or more) ..." >&2
# Installed in place (Qt's CMake files name their prefix); the mark "done"
# comes last, so a run cut short is rebuilt whole next time.
rm -rf "$dest"
mkdir -p "$prefix"
# A build cut off hard (its machine stopped) leaves its work folder, over a
# gigabyte; none runs for a day.
find "$cache" -maxdepth 1 -name '.build-qt.*' -mmin +1440 -exec rm -rf {} + 2>/dev/null || true
work=$(mktemp -d "$cache/.build-qt.XXXXXX")
trap 'rm -rf "$work"' EXIT
. tools/debian-source.sh
debian_source_fetch "$work" "$work/src" "$pin"
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -1)

cat >"$work/mingw.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER ${host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${host}-g++-posix)
set(CMAKE_RC_COMPILER ${host}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

log=$work/build.log
run() {
  if ! "$@" >>"$log" 2>&1; then
    tail -80 "$log" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}
# Debian's repacked source has no wintab.h, so tablet events stay off; turning
# direct2d off breaks the link of every program in 6.4, so it stays on.
mkdir -p "$work/build"
cd "$work/build"
run "$src/configure" -prefix "$prefix" -static -release -opensource -confirm-license \
  -xplatform win32-g++ -qt-host-path /usr -nomake tests -nomake examples \
  -no-opengl -no-dbus -no-icu -no-zstd -no-pkg-config -qt-zlib -qt-libpng -no-libjpeg -qt-pcre \
  -qt-harfbuzz -no-freetype \
  -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent -no-feature-printsupport \
  -no-feature-vulkan -no-feature-tabletevent \
  -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/mingw.cmake" \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
run cmake --build . --parallel "${KORVANI_QT_JOBS:-$(nproc)}"
run cmake --install .
cd - >/dev/null

printf '%s\n' "$pin" "gcc=$gcc_version" "recipe=$recipe_rev" >"$prefix/VERSIONS"
touch "$dest/done"
ln -sfn "$key" "$cache/qt-current"
echo "Qt for Windows built in $dest" >&2
echo "$prefix"
exit 0
}
