#!/usr/bin/env bash
# Checks the Windows installer under Wine, in a Wine prefix of its own:
# a silent install for the current user, its Start-menu entry and its entry
# among the user's installed apps, and the installed program's start; an
# install over it that keeps the user's files; an update that replaces the
# installed program in its folder and restarts it there; an install and an
# uninstall while the program runs, silent (they fail and say why) and on
# the installer's pages (they ask to close it, and go on once it has ended);
# a silent uninstall that removes the program and keeps the run journal, the
# cache and the logs; the uninstaller's last word, which names only folders
# that hold them; and the installer's Chinese dialog font, which must have
# the glyphs of its pages.
#   tools/windows-install-test.sh [build dir [program]]
# With a program named, it stands in for korvani-dock.exe (the installer's
# own behaviour does not depend on it), and the installed program's start
# and update are not checked.
#
# The update: a release build trusts only its publisher's key, whose secret
# is nowhere here. So the install over it puts in korvani-dock-update-check,
# the same program built once more with a key of the build tree's own
# (made here on first use and kept in the build tree, never in the
# sources), and the demo shop offers the installed release signed with
# that key as a later version. The installed program downloads it, puts it
# in its own place and restarts into it; the release, started there, clears
# away the old file.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-windows}
stand_in=${2:-}
bash tools/install-missing.sh xdotool >/dev/null

. tools/wine-session.sh
wine_session_start
log=$(mktemp)
work=$(mktemp -d)
trap 'wine_session_end; rm -rf "$log" "$work"' EXIT
wine_run() { timeout 120 "$wine_dir"/wine64 "$@" </dev/null >>"$log" 2>&1; }

setup=$(bash tools/windows-installer.sh "$build_dir" "$stand_in" | tail -1)
if [ -z "$stand_in" ]; then
  sign=$build_dir/tools/sign-update/korvani-sign-update.exe
  check_dir=$build_dir/update-check
  check_key=$check_dir/korvani-update.key
  release=$check_dir/korvani-dock
  if [ ! -f "$check_key" ]; then
    mkdir -p "$check_dir"
    wine_run "$sign" keygen "$(wine_path "$check_key")" || { cat "$log" >&2; exit 1; }
  fi
  public_key=$(timeout 120 "$wine_dir"/wine64 "$sign" public-key "$(wine_path "$check_key")" </dev/null 2>>"$log" |
    tr -d '\r' | sed -n 's/^KORVANI_UPDATE_PUBLIC_KEY=//p')
  [ -n "$public_key" ] || { cat "$log" >&2; echo "the check's key could not be made or read" >&2; exit 1; }
  if ! grep -qx "KORVANI_UPDATE_CHECK_KEY:STRING=$public_key" "$build_dir/CMakeCache.txt"; then
    cmake "$build_dir" -DKORVANI_UPDATE_CHECK_KEY="$public_key" >>"$log" 2>&1 ||
      { cat "$log" >&2; exit 1; }
  fi
  cmake --build "$build_dir" --target korvani-dock-update-check >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  check_setup=$(bash tools/windows-installer.sh "$build_dir" "$build_dir/src/korvani-dock-update-check.exe" \
    "$check_dir/korvani-dock-update-check-setup.exe" | tail -1)
else
  check_setup=$setup
fi

failures=0
check() { # what, command...
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failures=$((failures + 1)); fi
}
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
not_same() { ! cmp -s "$1" "$2"; }
same() { cmp -s "$1" "$2"; }
not_in() { ! grep -qF "$1" "$2"; }

# The prompt of a later version (update_prompt_window.cpp): 380 × 250, its
# buttons' middles at these points. Wine draws an unmanaged window's frame
# inside the X window, so the frame is what the X window has beyond that.
update_now=(318 204)
update_later=(221 204)
# (The X server may give a later program's window the number of an ended
# one's, so a prompt is told apart by the program that shows it, not by its
# window.)
prompt=
prompt_shown() { # seconds; sets prompt to the prompt's window
  local id
  for _ in $(seq 1 $(($1 * 5))); do
    id=$(xdotool search --onlyvisible --name '^更新提示$' 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then
      prompt=$id
      return 0
    fi
    sleep 0.2
  done
  prompt=
  return 1
}
click() { # window, (x y) inside the prompt
  local -n at=$2
  local X Y WIDTH HEIGHT WINDOW SCREEN
  sleep 1 # the window takes clicks once it has settled on the screen
  eval "$(xdotool getwindowgeometry --shell "$1")"
  local border=$(((WIDTH - 380) / 2))
  local caption=$((HEIGHT - 250 - border))
  xdotool mousemove --sync $((X + border + at[0])) $((Y + caption + at[1])) click 1
}
offered() { prompt_shown 60; }
replaced() {
  for _ in $(seq 1 300); do
    cmp -s "$app/korvani-dock.exe" "$release" && return 0
    sleep 0.2
  done
  return 1
}
ended() { # background job
  for _ in $(seq 1 300); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return; }
    sleep 0.2
  done
  return 1
}
restarted() {
  prompt_shown 60 || return 1
  for _ in $(seq 1 100); do
    ls "$app" | grep -q '^korvani-dock\.exe\.old' || return 0
    sleep 0.2
  done
  return 1
}
no_window_left() {
  for _ in $(seq 1 300); do
    xdotool search --onlyvisible --name 'korvani-dock|更新' >/dev/null 2>&1 || return 0
    sleep 0.2
  done
  return 1
}
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local | grep -v /Public/ | head -1)
app=$user_dir/Programs/korvani-dock
# The folder as the installer names it.
win_app=$(printf 'C:%s' "${app#"$WINEPREFIX"/drive_c}" | tr / '\\')
menu=$(dirname "$user_dir")/Roaming/Microsoft/Windows/Start\ Menu/Programs
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\korvani-dock'
registered() { wine_run reg query "$key"; }
not_registered() { ! registered; }
# The uninstaller runs from a copy of itself and returns at once.
gone() { for _ in $(seq 1 60); do [ -e "$1" ] || return 0; sleep 0.5; done; return 1; }
there() { test -f "$app/korvani-dock.exe" -a -f "$app/WebView2Loader.dll" -a -f "$app/uninstall.exe" -a \
  -f "$menu/卡盟对接助手.lnk" && registered; }
# The uninstall a caller that waits for its outcome runs: the one the
# installer registers (the uninstaller in its place, "_?=<folder>").
quiet_uninstall() {
  local line
  line=$(timeout 120 "$wine_dir"/wine64 reg query "$key" /v QuietUninstallString </dev/null 2>>"$log" |
    tr -d '\r' | sed -n 's/.*REG_SZ *//p')
  [ "$line" = "\"$win_app\\uninstall.exe\" /S _?=$win_app" ] || { echo "    registered: $line"; return 99; }
  timeout 120 "$wine_dir"/wine64 "$app/uninstall.exe" /S "_?=$win_app" </dev/null >>"$log" 2>"$work/said"
}

# Two small Windows programs (tools/windows-installer/): one reads the
# installer's windows and presses their buttons, the other asks for the
# font the installer's pages ask for.
x86_64-w64-mingw32-gcc -municode -O1 -o "$work/dialog.exe" tools/windows-installer/dialog.c
x86_64-w64-mingw32-gcc -municode -O1 -o "$work/font-check.exe" tools/windows-installer/font-check.c -lgdi32
windows_now() { timeout 60 "$wine_dir"/wine64 "$work/dialog.exe" list </dev/null 2>>"$log" | tr -d '\r'; }
# A visible window holds this text, within 30 s.
shows() { for _ in $(seq 1 150); do windows_now | grep -qF -- "$1" && return 0; sleep 0.2; done; return 1; }
# Presses button $2 of the visible window that holds text $1, within 30 s.
press() {
  for _ in $(seq 1 150); do
    timeout 60 "$wine_dir"/wine64 "$work/dialog.exe" press "$1" "$2" </dev/null >>"$log" 2>&1 && return 0
    sleep 0.2
  done
  echo "    no window with \"$1\" and a button $2; the windows:"
  windows_now | sed 's/^/    /'
  return 1
}
# The ids of the buttons: a message box's IDOK, IDCANCEL, IDRETRY; an NSIS
# page's next button (安装, 卸载, 完成) and its cancel button (取消, 关闭).
ok=1 cancel=2 retry=4 next=1
finished() { # background job, its status must be $2
  ended "$1" || { echo "    it has not ended"; return 1; }
  local status
  status=$(cat "$work/status")
  echo "installer's exit code: $status" >>"$log"
  [ "$status" = "$2" ] || { echo "    its exit code: $status"; return 1; }
}
pages() { # installer and its arguments, run with its pages; its status goes to $work/status
  (KORVANI_CLOSE_AFTER_MS=1500 KORVANI_REPORT_WINDOWS=1 timeout 300 "$wine_dir"/wine64 "$@" </dev/null \
    >"$work/pages.out" 2>&1; echo $? >"$work/status") &
  installer=$!
}
# The installed program, running until it is closed.
program_runs() {
  : >"$work/running.out"
  (cd "$user_dir" && KORVANI_REPORT_WINDOWS=1 timeout 600 "$wine_dir"/wine64 "$app/korvani-dock.exe" \
    </dev/null >"$work/running.out" 2>&1) &
  running=$!
  for _ in $(seq 1 300); do
    grep -q '^main_window shown' "$work/running.out" && return 0
    sleep 0.2
  done
  return 1
}
still_runs() { kill -0 "$running" 2>/dev/null && ! grep -q '^main_window closed' "$work/running.out"; }
# Closed as the user closes it (WM_CLOSE to its window), not killed.
close_program() {
  timeout 60 "$wine_dir"/wine64 taskkill /im korvani-dock.exe </dev/null >>"$log" 2>&1
  ended "$running" && grep -q '^main_window closed' "$work/running.out"
}

echo "== silent install"
wine_run "$setup" /S
check "the program, the WebView2 loader and the licences in %LOCALAPPDATA%\\Programs\\korvani-dock" \
  test -f "$app/korvani-dock.exe" -a -f "$app/WebView2Loader.dll" -a -f "$app/LICENSES.txt" -a -f "$app/uninstall.exe"
check "the Start-menu entry 卡盟对接助手" test -f "$menu/卡盟对接助手.lnk"
check "listed among the user's installed apps" registered
[ -n "$stand_in" ] || check "the installed program starts to its main window and ends with it" starts_to_its_main_window

if [ -z "$stand_in" ]; then
  check "the release does not trust the check's key" not_in "$public_key" "$app/korvani-dock.exe"
  check "the check's build trusts it" grep -qF "$public_key" "$build_dir/src/korvani-dock-update-check.exe"
  # The release as the demo shop offers it, kept beside the check's key and
  # installer for the same check by hand on Windows (docs/windows.md).
  cp "$app/korvani-dock.exe" "$release"
fi

echo "== install over it, the user's files beside the program"
printf 'journal\n' >"$app/对接记录.txt"
printf 'cache\n' >"$app/卡盟对接缓存.txt"
wine_run "$check_setup" /S
check "the user's files are kept" grep -qx journal "$app/对接记录.txt"
[ -n "$stand_in" ] || check "the program is the check's build" not_same "$app/korvani-dock.exe" "$release"

if [ -z "$stand_in" ]; then
  echo "== an update replaces the installed program in its folder and restarts it there"
  # The installed release, offered as a version after its own, signed with
  # the key the installed program trusts.
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
  later=$version.1
  wine_run "$sign" sign "$(wine_path "$release")" "$later" "$(wine_path "$check_key")"
  : >"$work/shop.out"
  # Wine names each library as it loads it: a start that hangs shows how
  # far it came.
  KORVANI_DEMO_SHOP_DATA=$(wine_path tools/demo-shop/data) WINEDEBUG=+loaddll \
    timeout 600 "$wine_dir"/wine64 "$build_dir/tools/demo-shop/korvani-demo-shop.exe" --backend-port 0 \
    --supplier-port 0 --update-version "$later" --update-file "$(wine_path "$release")" \
    </dev/null >"$work/shop.out" 2>&1 &
  shop=$!
  shop_started=$SECONDS
  version_page=
  # It prints its addresses within a second here; the bound is for a
  # machine busy with other work.
  for _ in $(seq 1 900); do
    version_page=$(tr -d '\r' <"$work/shop.out" | sed -n 's/^  Version: *\(http[^ ]*\).*/\1/p')
    [ -n "$version_page" ] && break
    kill -0 "$shop" 2>/dev/null || break
    sleep 0.2
  done
  if [ -n "$version_page" ]; then
    echo "  (the demo shop printed its addresses after $((SECONDS - shop_started)) s)"
  else
    {
      echo "== the demo shop printed no addresses in $((SECONDS - shop_started)) s;" \
        "$(kill -0 "$shop" 2>/dev/null && echo "it still runs" || echo "it has ended")"
      echo "-- what it and Wine printed:"
      cat "$work/shop.out"
      echo "-- Wine's processes:"
      ps -eo pid,etimes,stat,args | grep -iE '[w]ine|[.]exe' || true
    } | tee -a "$log"
  fi
  check "the demo shop offers the release as version $later" grep -q "Release: .*, with the signature file" "$work/shop.out"
  (cd "$user_dir" && KORVANI_VERSION_PAGE_URL=$version_page \
    timeout 300 "$wine_dir"/wine64 "$app/korvani-dock.exe" </dev/null >"$work/program.out" 2>&1) &
  program=$!
  check "the installed program offers the update" offered
  [ -z "$prompt" ] || click "$prompt" update_now
  check "the update takes the installed program's place" replaced
  check "the old program ends once it has started the new one" ended "$program"
  # The release, started in its place, reads the same version page, which
  # still names a version after its own: it offers that once more, and is
  # let go with 稍后更新.
  check "the new program starts in the installed folder and clears the old file away" restarted
  [ -z "$prompt" ] || click "$prompt" update_later
  check "the new program ends when its prompt is closed" no_window_left
  kill "$shop" 2>/dev/null || true
  cat "$work/program.out" "$work/shop.out" >>"$log"
fi

echo "== the installer's pages"
# NSIS's Chinese pages ask for "宋体" by that name.
pages_font_has_glyphs() { timeout 60 "$wine_dir"/wine64 "$work/font-check.exe" </dev/null >>"$log" 2>&1; }
check "the pages' font has the glyphs of their Chinese text" pages_font_has_glyphs

echo "== a program file in use without the program's mark (a copy started after the installer looked)"
# A program that only waits, in the installed program's place and name.
cp "$app/korvani-dock.exe" "$work/installed.exe"
cp "$work/dialog.exe" "$app/korvani-dock.exe"
cp "$app/korvani-dock.exe" "$work/waiting.exe"
("$wine_dir"/wine64 "$app/korvani-dock.exe" sleep 300 </dev/null >>"$log" 2>&1) &
waiting=$!
sleep 2
status=0
timeout 120 "$wine_dir"/wine64 "$setup" /S </dev/null >>"$log" 2>"$work/said" || status=$?
check "a silent install fails (exit code $status)" test "$status" -ne 0
check "and says the program was not replaced" grep -qF "korvani-dock.exe 正在使用，没有被替换" "$work/said"
check "the file in use is left as it was" same "$app/korvani-dock.exe" "$work/waiting.exe"
status=0
timeout 120 "$wine_dir"/wine64 "$app/uninstall.exe" /S "_?=$win_app" </dev/null >>"$log" 2>"$work/said" || status=$?
check "an uninstall in its place fails (exit code $status)" test "$status" -ne 0
check "and says why" grep -qF "korvani-dock.exe 正在使用，没有卸载" "$work/said"
check "and removes nothing" there
timeout 60 "$wine_dir"/wine64 taskkill /f /im korvani-dock.exe </dev/null >>"$log" 2>&1 || true
ended "$waiting" || true
wine_run "$setup" /S
check "installed again once it has ended" same "$app/korvani-dock.exe" "$work/installed.exe"

if [ -z "$stand_in" ]; then
  echo "== install and uninstall while the program runs"
  cp "$app/korvani-dock.exe" "$work/installed.exe"
  check "the installed program runs" program_runs
  status=0
  timeout 120 "$wine_dir"/wine64 "$setup" /S </dev/null >>"$log" 2>"$work/said" || status=$?
  check "a silent install fails (exit code $status)" test "$status" -ne 0
  check "and says why" grep -qF "卡盟对接助手（korvani-dock.exe）正在运行，没有安装：请先关闭它" "$work/said"
  check "the running program is left as it was" same "$app/korvani-dock.exe" "$work/installed.exe"
  status=0
  quiet_uninstall || status=$?
  check "the registered silent uninstall fails (exit code $status)" test "$status" -ne 0 -a "$status" -ne 99
  check "and says why" grep -qF "卡盟对接助手（korvani-dock.exe）正在运行，没有卸载：请先关闭它" "$work/said"
  check "the program, its loader, the uninstaller and both entries are left" there
  # Without "_?=" the uninstaller ends at once with 0, and its copy in the
  # temporary folder does the work: that copy must leave everything too.
  timeout 120 "$wine_dir"/wine64 "$app/uninstall.exe" /S </dev/null >>"$log" 2>"$work/said" || true
  said_by_copy() {
    for _ in $(seq 1 150); do grep -qF "正在运行，没有卸载" "$work/said" && return 0; sleep 0.2; done
    return 1
  }
  check "the uninstaller's copy says why" said_by_copy
  check "and leaves everything" there
  check "the program still runs" still_runs

  pages "$setup"
  press "korvani-dock" "$next" || true
  check "the installer's page asks to close the program" shows "点“取消”则不安装，原来的程序保持不变。"
  press "请先关闭它的窗口" "$cancel" || true
  check "取消: the install ends, saying why" shows "卡盟对接助手（korvani-dock.exe）正在运行，没有安装"
  # The page that says the install was stopped ("安装中止") is left to its
  # 取消; under Wine the installer did not always end on that press within
  # the wait, so its exit code is not judged here (a silent run's is, above).
  press "korvani-dock" "$cancel" || true
  check "the running program is left as it was" same "$app/korvani-dock.exe" "$work/installed.exe"
  check "the program still runs" still_runs

  pages "$setup"
  press "korvani-dock" "$next" || true
  check "asked again" shows "请先关闭它的窗口"
  check "the program ends when its window is closed" close_program
  press "请先关闭它的窗口" "$retry" || true
  # Wine has no WebView2 runtime: the installer says so.
  press "这台电脑没有安装 Microsoft Edge WebView2 运行时" "$ok" || true
  press "korvani-dock" "$next" || true
  check "重试 once it has ended: the install goes on to its end" finished "$installer" 0
  # The finish page starts the program; it closes itself (KORVANI_CLOSE_AFTER_MS).
  started_and_closed() {
    for _ in $(seq 1 300); do grep -q '^main_window closed' "$work/pages.out" && return 0; sleep 0.2; done
    return 1
  }
  check "and starts the installed program" started_and_closed

  echo "== after the program has ended"
  check "a silent install succeeds" wine_run "$setup" /S
  check "the registered silent uninstall succeeds" quiet_uninstall
else
  echo "== silent uninstall"
  wine_run "$app/uninstall.exe" /S
fi
check "the program is removed" gone "$app/korvani-dock.exe"
check "the uninstaller is removed" gone "$app/uninstall.exe"
check "the loader is removed" test ! -e "$app/WebView2Loader.dll"
check "the run journal and the cache are kept" test -f "$app/对接记录.txt" -a -f "$app/卡盟对接缓存.txt"
check "the Start-menu entry is removed" test ! -e "$menu/卡盟对接助手.lnk"
check "no longer listed among the installed apps" not_registered

echo "== the uninstaller's last word names only folders that hold the user's files"
# (The program's own data folder holds none here: its files lie beside it.)
uninstall_says() { # what the box must hold, what it must not
  wine_run "$setup" /S
  pages "$app/uninstall.exe"
  press "korvani-dock" "$next" && shows "程序已卸载。" || return 1
  local box
  box=$(windows_now | sed -n '/程序已卸载。/,/^window/p')
  press "程序已卸载。" "$ok"
  press "korvani-dock" "$next"
  printf '%s\n' "$box" | grep -qF -- "$1" && ! printf '%s\n' "$box" | grep -qF -- "$2" && return 0
  printf '%s\n' "$box" | sed 's/^/    /'
  return 1
}
check "with the journal beside the program: that folder alone" \
  uninstall_says "$win_app" "AppData\\Local\\korvani-dock"
rm -f "$app/对接记录.txt" "$app/卡盟对接缓存.txt"
check "with none left anywhere: no folder" uninstall_says "程序已卸载。" "没有删除"
check "and the folder goes" gone "$app"

if [ "$failures" -ne 0 ]; then
  echo "-- what Wine and the programs said, last lines:" >&2
  tail -40 "$log" >&2
  echo "$failures installer checks failed" >&2
  exit 1
fi
echo "== installer checks passed"
