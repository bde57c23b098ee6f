#!/usr/bin/env bash
# Checks the Windows installer under Wine, in a Wine prefix of its own:
# a silent install for the current user, its Start-menu entry and its entry
# among the user's installed apps; an install over it that keeps the user's
# files; a silent uninstall that removes the program and keeps the run
# journal, the cache and the logs.
#   tools/windows-install-test.sh [build dir [program]]
# With a program named, it stands in for korvani-dock.exe (the installer's
# own behaviour does not depend on it), and the installed program's start is
# not checked.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-windows}
setup=$(bash tools/windows-installer.sh "$build_dir" "${2:-}" | tail -1)

. tools/wine-session.sh
wine_session_start
log=$(mktemp)
trap 'wine_session_end; rm -f "$log"' EXIT

failures=0
check() { # what, command...
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failures=$((failures + 1)); fi
}
wine_run() { timeout 120 "$wine_dir"/wine64 "$@" </dev/null >>"$log" 2>&1; }
# The installed program, started as the Start menu starts it, comes up with
# its main window (under Wine: with the box that names the missing WebView2
# runtime in the browser's place) and ends when the window is closed.
starts_to_its_main_window() {
  local out
  out=$(mktemp)
  (cd "$user_dir" && KORVANI_REPORT_WINDOWS=1 KORVANI_CLOSE_AFTER_MS=1500 \
    timeout 120 "$wine_dir"/wine64 "$app/korvani-dock.exe" </dev/null >"$out" 2>&1)
  local status=$?
  cat "$out" >>"$log"
  grep -qE $'^main_window shown\r?$' "$out" && grep -qE $'^main_window closed\r?$' "$out" && [ $status -eq 0 ]
  status=$?
  [ $status -eq 0 ] || sed 's/^/    /' "$out"
  rm -f "$out"
  return $status
}
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -1)
app=$user_dir/Programs/korvani-dock
menu=$(dirname "$user_dir")/Roaming/Microsoft/Windows/Start\ Menu/Programs
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\korvani-dock'
registered() { wine_run reg query "$key"; }
not_registered() { ! registered; }
# The uninstaller runs from a copy of itself and returns at once.
gone() { for _ in $(seq 1 60); do [ -e "$1" ] || return 0; sleep 0.5; done; return 1; }

echo "== silent install"
wine_run "$setup" /S
check "the program, the WebView2 loader and the licences in %LOCALAPPDATA%\\Programs\\korvani-dock" \
  test -f "$app/korvani-dock.exe" -a -f "$app/WebView2Loader.dll" -a -f "$app/LICENSES.txt" -a -f "$app/uninstall.exe"
check "the Start-menu entry 卡盟对接助手" test -f "$menu/卡盟对接助手.lnk"
check "listed among the user's installed apps" registered
[ -n "${2:-}" ] || check "the installed program starts to its main window and ends with it" starts_to_its_main_window

echo "== install over it, the user's files beside the program"
printf 'journal\n' >"$app/对接记录.txt"
printf 'cache\n' >"$app/卡盟对接缓存.txt"
wine_run "$setup" /S
check "the user's files are kept" grep -qx journal "$app/对接记录.txt"

echo "== silent uninstall"
wine_run "$app/uninstall.exe" /S
check "the program is removed" gone "$app/korvani-dock.exe"
check "the uninstaller is removed" gone "$app/uninstall.exe"
check "the loader is removed" test ! -e "$app/WebView2Loader.dll"
check "the run journal and the cache are kept" test -f "$app/对接记录.txt" -a -f "$app/卡盟对接缓存.txt"
check "the Start-menu entry is removed" test ! -e "$menu/卡盟对接助手.lnk"
check "no longer listed among the installed apps" not_registered

if [ "$failures" -ne 0 ]; then
  echo "$failures installer checks failed" >&2
  exit 1
fi
echo "== installer checks passed"
