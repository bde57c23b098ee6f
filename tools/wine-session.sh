# Sourced by the scripts that run Windows programs under Wine: a prefix of
# their own, an X server of their own for windows (which Wine manages
# itself: that X server has no window manager), Chinese fonts, and one
# persistent wineserver. Call wine_session_start, then run programs with
# "$wine_dir"/wine64; the session ends with the script (wine_session_end is
# the EXIT trap). wine_path gives a Windows program this machine's path.
#
# Wine's background services (wineserver and the programs wineboot starts)
# inherit the output of whatever first starts them: they are started with
# their output away from any pipe, so that nothing waits on a pipe that a
# service keeps open.
#   KORVANI_WINEPREFIX   keep this prefix instead of a fresh one
wine_dir=/usr/lib/wine

# This machine's file as a Windows program under Wine names it (drive Z:).
wine_path() { realpath -m "$1" | sed 's|^|Z:|; s|/|\\|g'; }
wine_xvfb_pid=
wine_own_prefix=

wine_session_end() {
  "$wine_dir"/wineserver -k >/dev/null 2>&1 || true
  [ -z "$wine_xvfb_pid" ] || kill "$wine_xvfb_pid" 2>/dev/null || true
  [ -z "$wine_own_prefix" ] || rm -rf "$wine_own_prefix"
}

# An X server on a display nobody uses: Qt's windows platform draws through
# Wine's X11 driver, and without a display Wine makes no window at all, not
# even the hidden ones every Qt program keeps.
wine_start_display() {
  local fd_file
  fd_file=$(mktemp)
  Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp 9>"$fd_file" </dev/null >/dev/null 2>&1 &
  wine_xvfb_pid=$!
  for _ in $(seq 1 100); do
    if [ -s "$fd_file" ]; then
      export DISPLAY=:$(tr -d '\n' <"$fd_file")
      rm -f "$fd_file"
      return 0
    fi
    kill -0 "$wine_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$fd_file"
  echo "Xvfb did not start" >&2
  return 1
}

# Noto Sans CJK in the prefix's own font folder, standing in for Windows'
# Chinese UI fonts, which programs ask for by name: the program for
# "Microsoft YaHei UI", the installer's pages for "宋体", SimSun's Chinese
# name, which no font here bears (without it Wine falls back to a Latin font
# and the pages show boxes). A .reg file in UTF-16 carries that name intact,
# whatever the locale of the command line.
wine_prefix_fonts() {
  local noto=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
  [ -f "$noto" ] || { echo "no $noto: install fonts-noto-cjk" >&2; return 1; }
  cp "$noto" "$WINEPREFIX/drive_c/windows/Fonts/"
  local reg=$WINEPREFIX/font-replacements.reg face
  {
    printf '\xff\xfe'
    {
      printf 'Windows Registry Editor Version 5.00\r\n\r\n'
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
      for face in "Microsoft YaHei UI" "Microsoft YaHei" "SimSun" "宋体" "Segoe UI"; do
        printf '"%s"="Noto Sans CJK SC"\r\n' "$face"
      done
    } | iconv -f UTF-8 -t UTF-16LE
  } >"$reg"
  timeout 120 "$wine_dir"/wine64 regedit /S "$(wine_path "$reg")" </dev/null >/dev/null 2>&1
}

# The stage's X server runs no window manager. For a window that one would
# manage Wine waits, each time the window is hidden, until the manager says
# it is gone: two seconds with nobody there to say so. Windows that Wine
# manages itself hide at once, as they do on Windows.
wine_prefix_unmanaged_windows() {
  timeout 120 "$wine_dir"/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    </dev/null >/dev/null 2>&1
}

# The host's fonts reach Wine through fontconfig, all but those whose glyphs
# are bitmaps only (the colour emoji font): Wine gives no outline metrics for
# such a font, and Qt's font engine, which reads them from every font it falls
# back to, crashed on an emoji typed alone into a field. Windows' own emoji
# font has outlines. Wine reads whole folders from fontconfig, so the fonts
# it may have are linked into a folder of the prefix's own; the host's rules
# (aliases, rendering) still hold.
wine_host_fonts() {
  local dir=$WINEPREFIX/host-fonts n=0 file
  rm -rf "$dir"
  mkdir -p "$dir/files" "$dir/cache"
  while IFS= read -r file; do
    file=${file%:*}
    n=$((n + 1))
    ln -s "$file" "$dir/files/$n-${file##*/}"
  done < <(fc-list ':outline=true' file)
  cat >"$dir/fonts.conf" <<EOF_CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <dir>$dir/files</dir>
  <cachedir>$dir/cache</cachedir>
</fontconfig>
EOF_CONF
  export FONTCONFIG_FILE=$dir/fonts.conf
}

# A fresh prefix (or KORVANI_WINEPREFIX), a display, the fonts, and one
# persistent server for the whole session: each program then starts in tens
# of milliseconds instead of seconds. A program that crashes ends there,
# without Wine's debugger waiting on it.
wine_session_start() {
  bash tools/install-missing.sh wine64 xvfb fonts-noto-cjk fontconfig >/dev/null
  if [ -n "${KORVANI_WINEPREFIX:-}" ]; then
    export WINEPREFIX=$KORVANI_WINEPREFIX
  else
    wine_own_prefix=$(mktemp -d /tmp/korvani-wine.XXXXXX)
    export WINEPREFIX=$wine_own_prefix
  fi
  mkdir -p "$WINEPREFIX"
  wine_host_fonts
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  trap wine_session_end EXIT
  trap 'exit 130' INT TERM
  wine_start_display
  timeout 300 "$wine_dir"/wine64 wineboot --init </dev/null >/dev/null 2>&1
  timeout 120 "$wine_dir"/wineserver -w
  wine_prefix_fonts
  wine_prefix_unmanaged_windows
  timeout 120 "$wine_dir"/wineserver -w
  "$wine_dir"/wineserver -p </dev/null >/dev/null 2>&1
  timeout 120 "$wine_dir"/wine64 wineboot </dev/null >/dev/null 2>&1
}
