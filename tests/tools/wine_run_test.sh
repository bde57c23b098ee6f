#!/usr/bin/env bash
# tools/wine-run.sh, with a stand-in for Wine that runs shell scripts: ctest
# gets the program's output and its exit status, and waits for the program
# alone, not for a service it started that keeps its output open.
set -uo pipefail
runner=${1:?usage: wine_run_test.sh PATH/TO/wine-run.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/usr/bin/env bash\nexec bash "$@"\n' >"$work/wine"
chmod +x "$work/wine"

failures=0
# check NOTE PROGRAM_TEXT EXPECTED_EXIT EXPECTED_OUTPUT
check() {
  local note=$1 program=$2 want_exit=$3 want=$4 got exit started=$SECONDS
  printf '%s\n' "$program" >"$work/program.sh"
  # Through a pipe, as ctest reads it.
  got=$("$runner" "$work/wine" "$work/program.sh" arg 2>&1 | cat)
  exit=${PIPESTATUS[0]}
  if [ "$exit" != "$want_exit" ] || [ "$got" != "$want" ] || ((SECONDS - started > 10)); then
    printf 'FAILED: %s\n  exit %s, wanted %s; %s s\n  got:\n%s\n  wanted:\n%s\n' "$note" "$exit" "$want_exit" \
      "$((SECONDS - started))" "$got" "$want"
    failures=$((failures + 1))
  fi
}

check "output and status come through" 'echo "one $1"; echo two >&2; exit 3' 3 $'one arg\ntwo'
check "a program that passes" 'echo passed' 0 'passed'
check "output written while it runs, all of it" 'for i in 1 2 3; do echo $i; sleep 0.2; done' 0 $'1\n2\n3'
# As Wine's desktop process does: started by the program, it keeps the
# program's output open for long after the program has ended.
check "a service that keeps the output open is not waited for" \
  '(sleep 20 &) ; echo done; exit 0' 0 'done'
check "nor with a status of failure" '(sleep 20 &) ; echo failed >&2; exit 1' 1 'failed'

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
