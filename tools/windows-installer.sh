#!/usr/bin/env bash
# Makes the Windows installer korvani-dock-<version>-setup.exe with NSIS
# (Debian's nsis) from a Windows build tree that holds korvani-dock.exe.
#   tools/windows-installer.sh [build dir [program [installer]]]
# (default: build-windows and the korvani-dock.exe in it; another program
# stands in for it where the installer checks need one, and its installer
# is then written where they say).
# The last line printed is the installer's path.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-windows}

bash tools/install-missing.sh nsis
exe=${2:-$build_dir/src/korvani-dock.exe}
[ -f "$exe" ] || { echo "no $exe: build the Windows tree with its windows first" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
[ -n "$version" ] || { echo "no project version in $build_dir/CMakeCache.txt" >&2; exit 1; }
sdk=$(bash tools/windows-webview2.sh | tail -1)
out=${3:-$build_dir/korvani-dock-$version-setup.exe}
log=$(mktemp)
# The program goes in without its debugging information: a tenth of the size.
stripped=$(mktemp -d)
trap 'rm -rf "$stripped" "$log"' EXIT
x86_64-w64-mingw32-strip -o "$stripped/korvani-dock.exe" "$exe"
if ! makensis -INPUTCHARSET UTF8 -V2 -DVERSION="$version" -DEXE="$stripped/korvani-dock.exe" \
  -DLOADER="$sdk/build/native/x64/WebView2Loader.dll" -DLICENSES="$PWD/tools/windows-installer/LICENSES.txt" \
  -DOUTFILE="$(realpath -m "$out")" tools/windows-installer/korvani-dock.nsi >"$log" 2>&1; then
  cat "$log" >&2
  echo "makensis failed" >&2
  exit 1
fi
echo "$out"
