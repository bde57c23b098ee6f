#!/usr/bin/env bash
# The core and end-to-end tests once more under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
# Any sanitizer report fails the script. Run after tools/setup.sh.
#   KORVANI_SANITIZERS="asan tsan"   which of the two builds to run
#   KORVANI_ASAN_DIR / KORVANI_TSAN_DIR   their build directories
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
supp=$root/tools/sanitizers
jobs=$(nproc)
which_runs=${KORVANI_SANITIZERS:-asan tsan}
asan_dir=${KORVANI_ASAN_DIR:-build-asan}
tsan_dir=${KORVANI_TSAN_DIR:-build-tsan}

# What the test executables expect from their ctest entries.
export KORVANI_TEST_DATA=$root/tests/data
export KORVANI_DEMO_SHOP_DATA=$root/tools/demo-shop/data
export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu --disable-background-networking --disable-component-update"

configure() {  # dir, sanitizer list, extra compile flags
  local dir=$1
  [ -f "$dir/CMakeCache.txt" ] || echo "configuring $dir/ ($2) ..."
  # Given every time, so that a build directory follows this script's flags.
  # -O1 keeps stacks readable and builds faster; benchmarks are not needed.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS="$3" \
    -DKORVANI_SANITIZE="$2" -DKORVANI_BUILD_BENCH=OFF >/dev/null
}

build() {  # dir, targets...
  local dir=$1 log
  shift
  log=$(mktemp)
  echo "building in $dir/: $*"
  if ! cmake --build "$dir" -j"$jobs" --target "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    echo "sanitizer build failed in $dir" >&2
    exit 1
  fi
  grep -E 'warning:' "$log" || true
  rm -f "$log"
}

failures=()
# Runs one executable with its own output kept aside, shown only when it
# fails; a sanitizer report makes the process exit non-zero.
run() {  # label, time limit in seconds, command...
  local label=$1 limit=$2 log start status
  shift 2
  log=$(mktemp)
  start=$SECONDS
  set +e
  timeout --kill-after=10 "$limit" "$@" >"$log" 2>&1
  status=$?
  set -e
  # A filter that matches no test would pass without running anything.
  if [ $status -eq 0 ] && grep -q '^\[  PASSED  \] 0 tests' "$log"; then
    echo "  (no test ran)" >>"$log"
    status=1
  fi
  if [ $status -eq 0 ] && ! grep -qE '^(==[0-9]+==ERROR|SUMMARY: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|WARNING: ThreadSanitizer)|runtime error:' "$log"; then
    echo "  ok    $label ($((SECONDS - start)) s)"
  else
    [ $status -eq 124 ] && echo "  (stopped after $limit s)" >>"$log"
    cat "$log"
    echo "  FAIL  $label (exit $status, $((SECONDS - start)) s)"
    failures+=("$label")
  fi
  rm -f "$log"
}

core_tests=(korvani_text_tests korvani_web_tests korvani_platform_tests korvani_state_tests korvani_backend_tests
  korvani_supplier_tests korvani_catalog_tests korvani_docking_tests korvani_update_tests korvani_demo_shop_tests)
# The window tests that drive the real docking worker against the demo shop.
e2e_tests=(docking_window_qttest catalog_window_qttest supplier_login_window_qttest main_line_qttest)

if [[ " $which_runs " == *" asan "* ]]; then
  # With the sanitizers, gcc takes the std::function inside <regex> for
  # uninitialised at -O1; the plain build keeps the warning.
  configure "$asan_dir" address,undefined "-fno-sanitize-recover=all -Wno-maybe-uninitialized"
  build "$asan_dir" "${core_tests[@]}" "${e2e_tests[@]}" korvani_simulation_tests
  echo "AddressSanitizer + UndefinedBehaviorSanitizer:"
  ubsan="halt_on_error=1:print_stacktrace=1"
  for t in "${core_tests[@]}"; do
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1" \
      UBSAN_OPTIONS=$ubsan run "asan $t" 600 "$asan_dir/tests/$t"
  done
  # The simulation's runs, a few seeds of them: the CI set runs in the suite.
  KORVANI_SIM_SEEDS=40 ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1" \
    UBSAN_OPTIONS=$ubsan run "asan korvani_simulation_tests (40 seeds)" 600 "$asan_dir/tests/korvani_simulation_tests"
  for t in "${e2e_tests[@]}"; do
    # Inside libQt6WebEngineCore the browser frees a page's objects through a
    # base of another size when a page goes, and that check cannot be
    # suppressed by library: it is off for the window tests alone, which
    # show pages; the core tests keep it.
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0:new_delete_type_mismatch=0" \
      LSAN_OPTIONS="suppressions=$supp/lsan-qt.supp:print_suppressions=0" \
      UBSAN_OPTIONS=$ubsan run "asan $t" 900 "$asan_dir/tests/$t"
  done
fi

if [[ " $which_runs " == *" tsan "* ]]; then
  configure "$tsan_dir" thread ""
  build "$tsan_dir" korvani_platform_tests korvani_web_tests korvani_demo_shop_tests ui_bridge_qttest \
    docking_window_qttest catalog_window_qttest backend_relogin_window_qttest korvani_simulation_tests
  echo "ThreadSanitizer:"
  tsan="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan-qt.supp"
  TSAN_OPTIONS=$tsan run "tsan cookie jar from several threads" 600 \
    "$tsan_dir/tests/korvani_platform_tests" --gtest_filter='*Thread*:*Jar*'
  TSAN_OPTIONS=$tsan run "tsan web_request from several threads" 600 \
    "$tsan_dir/tests/korvani_web_tests" --gtest_filter='*Thread*'
  TSAN_OPTIONS=$tsan run "tsan korvani_demo_shop_tests" 600 "$tsan_dir/tests/korvani_demo_shop_tests"
  # The shop's thread cuts the simulated runs off (the write-acted hook
  # closes the run's window) while the run goes on in the test's thread.
  KORVANI_SIM_SEEDS=20 TSAN_OPTIONS=$tsan run "tsan korvani_simulation_tests (20 seeds)" 600 \
    "$tsan_dir/tests/korvani_simulation_tests"
  # Qt is not built with ThreadSanitizer: tsan-qt.supp keeps its own threads
  # and the browser's out of the report, never a frame of ours.
  TSAN_OPTIONS=$tsan run "tsan ui_bridge_qttest" 300 "$tsan_dir/tests/ui_bridge_qttest"
  TSAN_OPTIONS=$tsan run "tsan docking_window_qttest" 900 "$tsan_dir/tests/docking_window_qttest"
  # Docking workers against the catalog window; a paused run polling from
  # its worker while the window thread runs the re-login browser.
  TSAN_OPTIONS=$tsan run "tsan catalog_window_qttest" 900 "$tsan_dir/tests/catalog_window_qttest"
  TSAN_OPTIONS=$tsan run "tsan backend_relogin_window_qttest" 600 "$tsan_dir/tests/backend_relogin_window_qttest"
fi

if ((${#failures[@]})); then
  echo "sanitizer runs failed: ${failures[*]}" >&2
  exit 1
fi
echo "sanitizer runs clean"
