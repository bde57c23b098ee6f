#!/usr/bin/env bash
# Regenerates the README's pictures: walks the demo against a demo shop on
# 127.0.0.1:18080/18081 under a private Xvfb display and grabs every window.
#   bash tools/screenshots.sh [output-dir]     (default docs/screenshots)
# QT_SCALE_FACTOR=2 bash tools/screenshots.sh /tmp/hidpi   looks at HiDPI.
#   bash tools/screenshots.sh --windows [output-dir]
# does the same walk with the Windows build (build-windows/, or
# KORVANI_WINDOWS_BUILD_DIR) under Wine, on Qt's own windows platform, into
# docs/screenshots/windows by default; the pictures it must make are those
# docs/windows.md shows.
set -euo pipefail
cd "$(dirname "$0")/.."

# The pictures a page shows, by file name: those it links under `prefix`.
pictures_shown() {
  local page=$1 prefix=$2
  grep -o "$prefix[0-9][^)]*\.png" "$page" | sed 's|.*/||' | sort -u
}

# Moves the walk's pictures from `fresh` to `out` when every one `expected`
# names is there; otherwise leaves `out` as it was.
keep_pictures() {
  local fresh=$1 out=$2 expected=$3 name
  local missing=()
  for name in $expected; do
    [ -s "$fresh/$name" ] || missing+=("$name")
  done
  if ((${#missing[@]})); then
    echo "screenshots.sh: the walk made no ${missing[*]}; $out is left as it was." >&2
    exit 1
  fi
  mkdir -p "$out"
  rm -f "$out"/[0-9]-*.png
  mv "$fresh"/*.png "$out"/
  ls -l "$out"
}

if [ "${1:-}" = --windows ]; then
  build_dir=${KORVANI_WINDOWS_BUILD_DIR:-build-windows}
  out=$(realpath -m "${2:-docs/screenshots/windows}")
  [ -f "$build_dir/CMakeCache.txt" ] || {
    echo "screenshots.sh: no Windows build in $build_dir; run bash tools/windows-test.sh (or cmake --preset windows) first." >&2
    exit 1
  }
  if ! log=$(nice cmake --build "$build_dir" -j2 --target screenshots_qttest 2>&1); then
    echo "$log" >&2
    echo "screenshots.sh: the Windows driver did not build (a tree without the windows? tools/windows-qt.sh builds their Qt)." >&2
    exit 1
  fi
  # The driver runs as the installed program does, with the WebView2 loader
  # beside it: under Wine the loader finds no runtime, and the main window
  # shows what an installed program shows on a machine without one (alone,
  # the driver would name a missing loader instead).
  sdk=$(bash tools/windows-webview2.sh | tail -1)
  stage=$(mktemp -d)
  cp "$build_dir/tests/screenshots_qttest.exe" "$sdk/build/native/x64/WebView2Loader.dll" "$stage/"
  driver="$stage/screenshots_qttest.exe"
  # A prefix and an X server of their own, ended with the script.
  . tools/wine-session.sh
  wine_session_start
  # Windows draws emoji (the demo's "🎮游戏点卡") in Segoe UI Emoji, which
  # Wine lacks: Symbola stands in, else they come out as empty boxes. (With
  # Noto Color Emoji in its place the walk crashed under Wine once the
  # catalog showed one.) Its package is unpacked into a cache, not
  # installed: on the machine itself it would take emoji over from Noto
  # Color Emoji, in the Linux pictures too.
  fonts=${KORVANI_FONT_CACHE:-/var/cache/korvani-dock/fonts}
  if [ ! -s "$fonts/Symbola_hint.ttf" ]; then
    unpack=$(mktemp -d)
    (cd "$unpack" && timeout 300 apt-get download fonts-symbola >/dev/null) ||
      { echo "screenshots.sh: apt-get download fonts-symbola failed" >&2; rm -rf "$unpack"; exit 1; }
    dpkg-deb -x "$unpack"/fonts-symbola_*.deb "$unpack/root"
    mkdir -p "$fonts"
    cp "$unpack"/root/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf "$fonts/"
    rm -rf "$unpack"
  fi
  cp "$fonts/Symbola_hint.ttf" "$WINEPREFIX/drive_c/windows/Fonts/"
  timeout 120 "$wine_dir"/wine64 reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI Emoji" \
    /t REG_SZ /d Symbola /f </dev/null >/dev/null 2>&1
  fresh=$(mktemp -d)
  trap 'wine_session_end; rm -rf "$fresh" "$stage"' EXIT
  # Wine hands on no QT_ variable: the driver puts KORVANI_QT_... back. Its
  # output goes to a file, never to a pipe Wine's services could hold open.
  run_log="$fresh/driver.log"
  scale=()
  [ -z "${QT_SCALE_FACTOR:-}" ] || scale=("KORVANI_QT_SCALE_FACTOR=$QT_SCALE_FACTOR")
  rc=0
  env KORVANI_QT_QPA_PLATFORM=windows KORVANI_QT_FORCE_STDERR_LOGGING=1 "${scale[@]}" \
    KORVANI_SCREENSHOT_DIR="$(wine_path "$fresh")" KORVANI_DEMO_SHOP_DATA="$(wine_path tools/demo-shop/data)" \
    timeout 900 "$wine_dir"/wine64 "$driver" -silent </dev/null >"$run_log" 2>&1 || rc=$?
  cat "$run_log"
  if ((rc)); then
    echo "screenshots.sh: the walk under Wine ended with $rc; $out is left as it was." >&2
    exit 1
  fi
  keep_pictures "$fresh" "$out" "$(pictures_shown docs/windows.md 'screenshots/windows/')"
  exit 0
fi

build_dir=${KORVANI_BUILD_DIR:-build}
out=$(realpath -m "${1:-docs/screenshots}")
display=${KORVANI_SCREENSHOT_DISPLAY:-:47}
scale=${QT_SCALE_FACTOR:-1}

command -v Xvfb >/dev/null || { echo "screenshots.sh: Xvfb is missing (bash tools/setup.sh installs it)." >&2; exit 1; }
[ -f "$build_dir/CMakeCache.txt" ] || { echo "screenshots.sh: no build in $build_dir; run bash tools/setup.sh first." >&2; exit 1; }
if ! log=$(cmake --build "$build_dir" -j2 --target screenshots_qttest 2>&1); then
  echo "$log" >&2
  echo "screenshots.sh: the driver did not build (a build without the windows?)." >&2
  exit 1
fi
driver="$build_dir/tests/screenshots_qttest"

if [ -e "/tmp/.X${display#:}-lock" ]; then
  echo "screenshots.sh: display $display is taken; set KORVANI_SCREENSHOT_DISPLAY to a free one." >&2
  exit 1
fi
# A screen large enough for the biggest window at the chosen scale.
screen=$(awk -v s="$scale" 'BEGIN { f = int(s) + (s > int(s)); if (f < 1) f = 1; printf "%dx%dx24", 1000 * f, 800 * f }')
Xvfb "$display" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
# The grabs go into a fresh folder first: a walk that fails half-way must
# not leave the README with some of its pictures gone.
fresh=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$fresh"' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "screenshots.sh: Xvfb could not start on $display; set KORVANI_SCREENSHOT_DISPLAY to a free one." >&2
    exit 1
  fi
  sleep 0.1
done

[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
DISPLAY=$display QT_QPA_PLATFORM=xcb KORVANI_SCREENSHOT_DIR=$fresh \
  KORVANI_DEMO_SHOP_DATA="$PWD/tools/demo-shop/data" \
  QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update" \
  QT_LOGGING_RULES=${QT_LOGGING_RULES:-qt.webenginecontext.info=false} \
  "$driver" -silent

# The driver only warns when a window did not come up; a picture the README
# shows and the walk did not make fails here.
keep_pictures "$fresh" "$out" "$(pictures_shown README.md 'docs/screenshots/')"
