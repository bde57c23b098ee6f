#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest (the Windows build's
# emulator): wine-run.sh WINE PROGRAM [ARGS...]. The program's output goes to
# a file that is followed while it runs, not straight into ctest's pipe.
#
# A Wine service that a program starts on demand inherits that program's
# output and outlives it: the desktop process (explorer.exe /desktop), which
# the first program to need windows starts and which stays while any program
# keeps windows. Holding ctest's pipe, it kept ctest waiting for the end of a
# finished test's output until the last window test of the run had ended
# (seen as a window test that passed and then ran into its time-out).
# Through a file, ctest waits for the program alone.
set -u
wine=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/korvani-wine-out.XXXXXX")
"$wine" "$@" >"$out" 2>&1 </dev/null &
program=$!
tail -n +1 -s 0.05 -f --pid="$program" "$out" &
follower=$!
wait "$program"
status=$?
wait "$follower"
rm -f "$out"
exit "$status"
