# Sourced by the Windows build scripts: fetches Debian source packages at
# pinned versions through a private apt configuration that only knows
# Debian's source archives. The machine's apt sources stay as they are.
#   debian_source_fetch <work dir> <into dir> <name=version>...
# A pinned version that the archive no longer serves ends the run: a silent
# fall-back to another version would ship fixes, or their lack, unseen.
# $DEBIAN_SOURCE_EXTRA_SUITES (say "forky") adds those suites of the main
# archive, for a pin that only a later release serves; the pins stay exact,
# so the other packages come from where they did.
debian_source_fetch() {
  local work=$1 into=$2
  shift 2
  local apt_dir=$work/apt found_sources=0 f
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$into"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q 'debian' "$f" || continue
    # Stanza by stanza: the extra suites go to the main archive's only.
    sed -E 's/^Types:.*/Types: deb-src/' "$f" |
      awk -v extra="${DEBIAN_SOURCE_EXTRA_SUITES:-}" 'BEGIN { RS = ""; ORS = "\n\n" }
        extra != "" && /(^|\n)URIs:[^\n]*\/debian\/?(\n|$)/ { sub(/(^|\n)Suites:[^\n]*/, "&" " " extra) }
        { print }' >"$apt_dir/parts/$(basename "$f")"
    found_sources=1
  done
  if [ -f /etc/apt/sources.list ] && grep -Eq '^deb .*debian' /etc/apt/sources.list; then
    grep -E '^deb .*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt_dir/parts/from-sources-list.list"
    local suite
    for suite in ${DEBIAN_SOURCE_EXTRA_SUITES:-}; do
      grep -E '^deb +[^ ]+/debian/? ' /etc/apt/sources.list | head -1 |
        awk -v s="$suite" '{ $1 = "deb-src"; $3 = s; print }' >>"$apt_dir/parts/from-sources-list.list"
    done
    found_sources=1
  fi
  [ "$found_sources" = 1 ] || { echo "no Debian apt source found to derive deb-src entries from" >&2; return 1; }
  local apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "APT::Sandbox::User=root")
  timeout 600 apt-get "${apt_opts[@]}" update -qq
  local pin
  for pin in "$@"; do
    if ! (cd "$into" && timeout 900 apt-get "${apt_opts[@]}" source -qq "$pin") >"$work/fetch.log" 2>&1; then
      cat "$work/fetch.log" >&2
      echo "the pinned source $pin is not served; refusing to build another version" >&2
      return 1
    fi
  done
}
