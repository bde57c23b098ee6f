#!/usr/bin/env bash
# Usage: bash tools/ctest-silent-failures.sh BUILD_DIR
#
# Judges the tests that failed in the last ctest run of BUILD_DIR by what
# their program printed (Testing/Temporary/LastTest.log). Wine now and then
# fails to start a test program at all: the test then ends without a line
# of output, and a second start is fair. A test that printed anything ran,
# and its failure stands.
#
# Prints "silent NAME" or "spoke NAME" for each failed test. Exits 0 when
# every failed test was silent (and there was one at least), 1 otherwise.
# A failed test whose record cannot be found counts as having spoken: only
# a start that certainly printed nothing is given a second one.
set -euo pipefail

dir=${1:?usage: ctest-silent-failures.sh BUILD_DIR}/Testing/Temporary
failed=$dir/LastTestsFailed.log
log=$dir/LastTest.log
if [ ! -s "$failed" ]; then
  echo "no list of failed tests in $dir: ctest failed before or beside its tests" >&2
  exit 1
fi
[ -f "$log" ] || log=/dev/null

# LastTestsFailed.log: "NUMBER:NAME" a line. LastTest.log: per test a block
# from "N/M Testing: NAME" through "Output:", a line of dashes, the output,
# and "<end of output>".
awk '
  FNR == NR {
    if ($0 == "") next
    name = $0
    sub(/^[0-9]+:/, "", name)
    order[++count] = name
    next
  }
  /^[0-9]+\/[0-9]+ Testing: / {
    current = $0
    sub(/^[0-9]+\/[0-9]+ Testing: /, "", current)
    state = "head"
    next
  }
  state == "head" && $0 == "Output:" { state = "rule"; next }
  state == "rule" { state = "output"; lines[current] = 0; seen[current] = 1; next }
  state == "output" && $0 == "<end of output>" { state = ""; next }
  state == "output" { lines[current]++ }
  END {
    spoke = 0
    for (i = 1; i <= count; i++) {
      name = order[i]
      if (seen[name] && lines[name] == 0) {
        print "silent " name
      } else {
        print "spoke " name
        spoke = 1
      }
    }
    exit spoke
  }
' "$failed" "$log"
