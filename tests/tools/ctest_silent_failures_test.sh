#!/usr/bin/env bash
# tools/ctest-silent-failures.sh over ctest logs written as ctest writes
# them: which failed tests get a second start under Wine (only those whose
# program printed nothing) and which fail the stage.
set -uo pipefail
judge=${1:?usage: ctest_silent_failures_test.sh PATH/TO/ctest-silent-failures.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One test's block of LastTest.log: record NUMBER NAME RESULT [OUTPUT LINE]...
record() {
  local number=$1 name=$2 result=$3
  shift 3
  printf '%s/9 Testing: %s\n%s/9 Test: %s\nCommand: "/usr/bin/wine" "t.exe"\n' "$number" "$name" "$number" "$name"
  printf 'Directory: /b\n"%s" start time: Dec 13 21:27 UTC\nOutput:\n' "$name"
  printf -- '----------------------------------------------------------\n'
  local line
  for line in "$@"; do printf '%s\n' "$line"; done
  printf '<end of output>\nTest time =   0.02 sec\n'
  printf -- '----------------------------------------------------------\n'
  printf 'Test %s.\n"%s" end time: Dec 13 21:27 UTC\n' "$result" "$name"
  printf '"%s" time elapsed: 00:00:00\n' "$name"
  printf -- '----------------------------------------------------------\n\n'
}

failures=0
# check NOTE EXPECTED_EXIT EXPECTED_OUTPUT: judges the tree in $work/b.
check() {
  local note=$1 want_exit=$2 want=$3 got exit
  got=$(bash "$judge" "$work/b" 2>/dev/null)
  exit=$?
  if [ "$exit" != "$want_exit" ] || [ "$got" != "$want" ]; then
    printf 'FAILED: %s\n  exit %s, wanted %s\n  got:\n%s\n  wanted:\n%s\n' "$note" "$exit" "$want_exit" "$got" "$want"
    failures=$((failures + 1))
  fi
}
tree() {
  rm -rf "$work/b"
  mkdir -p "$work/b/Testing/Temporary"
}
failed_list() { printf '%s' "$1" >"$work/b/Testing/Temporary/LastTestsFailed.log"; }
log() { cat >"$work/b/Testing/Temporary/LastTest.log"; }

tree
failed_list $'3:RunTest.Silent'
{
  record 1 RunTest.Passes Passed "Running main() from gmock_main.cc" "[  PASSED  ] 1 test."
  record 3 RunTest.Silent Failed
} | log
check "a failure before the program printed anything gets a second start" 0 "silent RunTest.Silent"

tree
failed_list $'2:RunTest.Spoke\n3:RunTest.Silent'
{
  record 2 RunTest.Spoke Failed "Running main() from gmock_main.cc" "[  FAILED  ] RunTest.Spoke"
  record 3 RunTest.Silent Failed
} | log
check "a failure with output fails the stage, whatever else failed silently" 1 $'spoke RunTest.Spoke\nsilent RunTest.Silent'

tree
failed_list $'4:Stops/StopAndRerunTest.Case/0'
record 4 Stops/StopAndRerunTest.Case/0 Failed "" | log
check "an empty line is output" 1 "spoke Stops/StopAndRerunTest.Case/0"

tree
failed_list $'5:CodepageTest.Rows'
record 5 CodepageTest.Rows Failed "err: unhandled exception" | log
check "output on stderr alone counts" 1 "spoke CodepageTest.Rows"

tree
failed_list $'6:RunTest.Hung\n7:RunTest.SilentToo'
{
  record 7 RunTest.SilentToo Failed
  record 6 RunTest.Hung Failed
} | log
check "every failed test silent, the log in another order" 0 $'silent RunTest.Hung\nsilent RunTest.SilentToo'

tree
failed_list $'8:RunTest.NotInTheLog'
record 1 RunTest.Passes Passed "ok" | log
check "a failed test without a record counts as having spoken" 1 "spoke RunTest.NotInTheLog"

tree
record 1 RunTest.Passes Passed "ok" | log
check "no list of failed tests (ctest failed beside its tests)" 1 ""

tree
failed_list $'9:RunTest.PrintsTheMarker'
record 9 RunTest.PrintsTheMarker Failed "Output:" "----------------------------------------------------------" | log
check "output that looks like the log's own lines is still output" 1 "spoke RunTest.PrintsTheMarker"

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
