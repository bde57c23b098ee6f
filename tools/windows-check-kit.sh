#!/usr/bin/env bash
# Gathers what a person takes to a real Windows machine for the checks at the
# end of docs/windows.md, into <build dir>/windows-check-kit/:
#   korvani-dock-<version>-setup.exe   the installer, as released
#   korvani-demo-shop.exe, demo-shop-data\   the demo shop and its pages
#   demo-shop.cmd      starts the demo shop on 127.0.0.1:18080 and :18081
#   update-check\      the installer check's build and the release signed for it
#   try-update.cmd     offers that release as <version>.1 and starts the
#                      installed program against it
# Made by the windows stage after the installer checks, which leave the
# update check's files in <build dir>/update-check/.
#   tools/windows-check-kit.sh [build dir]
# The last line printed is the kit's folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-windows}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
[ -n "$version" ] || { echo "no project version in $build_dir/CMakeCache.txt" >&2; exit 1; }
setup=$build_dir/korvani-dock-$version-setup.exe
check=$build_dir/update-check
for file in "$setup" "$build_dir/tools/demo-shop/korvani-demo-shop.exe" "$check/korvani-dock-update-check-setup.exe" \
  "$check/korvani-dock" "$check/korvani-dock.sig"; do
  [ -f "$file" ] || { echo "missing: $file (run tools/windows-install-test.sh first)" >&2; exit 1; }
done

kit=$build_dir/windows-check-kit
rm -rf "$kit"
mkdir -p "$kit/update-check"
cp "$setup" "$build_dir/tools/demo-shop/korvani-demo-shop.exe" "$kit/"
x86_64-w64-mingw32-strip "$kit/korvani-demo-shop.exe"
cp -r tools/demo-shop/data "$kit/demo-shop-data"
cp "$check/korvani-dock-update-check-setup.exe" "$check/korvani-dock" "$check/korvani-dock.sig" "$kit/update-check/"

# cmd.exe reads its scripts in the console's code page: plain ASCII, CR LF.
crlf() { sed 's/$/\r/'; }
crlf >"$kit/demo-shop.cmd" <<'EOF'
@echo off
rem The demo shop: back end on http://127.0.0.1:18080/admin/index.html,
rem supplier on 127.0.0.1:18081. Ctrl+C or closing the window stops it.
set "KORVANI_DEMO_SHOP_DATA=%~dp0demo-shop-data"
"%~dp0korvani-demo-shop.exe" %*
EOF
crlf >"$kit/try-update.cmd" <<EOF
@echo off
rem Install update-check\\korvani-dock-update-check-setup.exe first: that
rem build trusts the key update-check\\korvani-dock.sig is signed with.
rem The demo shop then offers the release as version $version.1, and the
rem installed program is started against it: press the update button.
set "KORVANI_DEMO_SHOP_DATA=%~dp0demo-shop-data"
start "korvani demo shop" "%~dp0korvani-demo-shop.exe" --update-version $version.1 --update-file "%~dp0update-check\\korvani-dock"
rem The shop is given a moment to start: a page that cannot be read is no update.
ping -n 3 127.0.0.1 >nul
set "KORVANI_VERSION_PAGE_URL=http://127.0.0.1:18080/updates/version.html"
start "" "%LOCALAPPDATA%\\Programs\\korvani-dock\\korvani-dock.exe"
EOF
echo "$kit"
