#!/usr/bin/env bash
# The Windows stage of tools/test.sh: builds the Windows tree (build-windows/)
# with mingw-w64 against the libraries tools/windows-deps.sh cross-builds,
# and runs its tests under Wine. Extra arguments go to ctest.
# Wine runs in a session of its own (tools/wine-session.sh): a fresh
# prefix, an X server for the window tests, Chinese fonts, one persistent
# wineserver, all ended at the end whatever happened.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
deps=$(bash tools/windows-deps.sh | tail -1)
echo "== Windows dependencies ready ($((SECONDS - started)) s)"

build_dir=${KORVANI_WINDOWS_BUILD_DIR:-build-windows}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# A tree configured against other dependencies (other versions) starts anew:
# CMake keeps the library paths it found.
if [ -f "$build_dir/CMakeCache.txt" ] &&
  ! grep -qx "KORVANI_WIN_DEPS:PATH=$deps" "$build_dir/CMakeCache.txt"; then
  rm -rf "$build_dir"
fi
# (A tree made before korvani-dock.exe was built for Windows is configured
# once more, with its windows.)
if [ ! -f "$build_dir/CMakeCache.txt" ] || ! grep -qx "KORVANI_BUILD_GUI:BOOL=ON" "$build_dir/CMakeCache.txt"; then
  KORVANI_WIN_DEPS=$deps cmake --preset windows -B "$build_dir" -DKORVANI_WIN_DEPS="$deps" "${launcher[@]}" >/dev/null
fi
log=$(mktemp)
if ! cmake --build "$build_dir" -j"$(nproc)" >"$log" 2>&1; then
  cat "$log"
  rm -f "$log"
  echo "Windows build failed" >&2
  exit 1
fi
grep -E 'warning:' "$log" || true
rm -f "$log"
for exe in "$build_dir"/src/korvani-dock.exe "$build_dir"/tools/demo-shop/korvani-demo-shop.exe "$build_dir"/tools/sign-update/korvani-sign-update.exe; do
  [ -f "$exe" ] || { echo "missing: $exe" >&2; exit 1; }
done
echo "== Windows build done ($((SECONDS - started)) s)"

. tools/wine-session.sh
wine_session_start
echo "== Wine ready ($((SECONDS - started)) s)"

# Wine now and then fails to start a test program at all: the test ends at
# once without a line of output (about one full run in seven). Only such
# tests get a second start, and those that pass on it are named. A test
# that printed anything ran, and its failure fails the stage as it stands.
if ! ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j"$(nproc)" "$@" </dev/null; then
  if ! judged=$(bash tools/ctest-silent-failures.sh "$build_dir"); then
    echo "$judged"
    echo "== tests failed under Wine after their program had started: the stage fails" >&2
    exit 1
  fi
  echo "== failed under Wine before printing anything, started once more:"
  echo "$judged"
  ctest --test-dir "$build_dir" --output-on-failure --timeout 300 --rerun-failed </dev/null
  echo "== passed on the second start under Wine (look at these if they come back):"
  echo "$judged"
fi
echo "== Windows tests done ($((SECONDS - started)) s)"

# The installer made from this very program, in a Wine prefix of its own.
bash tools/windows-install-test.sh "$build_dir"
echo "== Windows installer checks done ($((SECONDS - started)) s)"
kit=$(bash tools/windows-check-kit.sh "$build_dir" | tail -1)
echo "== what to take to a real Windows machine for its checks (docs/windows.md): $kit"
