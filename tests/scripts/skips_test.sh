#!/usr/bin/env bash
# scripts/lib/skips.sh against a ctest run made here: every skipped test is named with the reason it
# gave (a GoogleTest case's GTEST_SKIP message, a script's "SKIP:" line), a passing test is not named,
# and the report fails exactly when a test labelled "walk" skipped; a case skipped inside a suite run as
# one process is named too, after the report (which must leave the run's LastTest.log as it was).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../scripts/lib/skips.sh"
work="$(mktemp -d)"
trap "" EXIT
failures=0
expect() {  # expect WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
project() {  # project WALK-SKIPS (1: the walk skips, 0: it passes)
  rm -rf "$work/src" "$work/build"
  mkdir -p "$work/src"
  cat > "$work/src/CMakeLists.txt" << CMAKE
cmake_minimum_required(VERSION 3.16)
project(skips NONE)
enable_testing()
add_test(NAME app.Walk COMMAND sh -c "if [ $1 = 1 ]; then echo 'SKIP: Xvfb is missing'; exit 77; fi")
set_tests_properties(app.Walk PROPERTIES SKIP_RETURN_CODE 77 LABELS walk)
add_test(NAME Parallel.SpreadsOverCores COMMAND sh -c "echo '[ RUN      ] Parallel.SpreadsOverCores'; echo 'x.cpp:64: Skipped'; echo 'one core'; echo '[  SKIPPED ] Parallel.SpreadsOverCores (0 ms)'")
set_tests_properties(Parallel.SpreadsOverCores PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
add_test(NAME Plain.Passes COMMAND true)
add_test(NAME Suite COMMAND sh -c "printf '%s\\\\n' '[ RUN      ] Suite.Skips' 'x.cpp:9: Skipped' 'no huge pages' '[  SKIPPED ] Suite.Skips (0 ms)' '[ RUN      ] Suite.Passes' '[       OK ] Suite.Passes (0 ms)'")
CMAKE
  cmake -S "$work/src" -B "$work/build" > /dev/null
  (cd "$work/build" && ctest > "$work/ctest.log" 2>&1 || true)
}
report() { (cd "$work/build" && report_skips "$work/ctest.log") > "$work/report" && echo 0 || echo 1; }

project 1
status=$(report)
expect "a walk's skip fails the report" test "$status" = 1
expect "the walk is named with its reason" grep -q "skipped: app.Walk: Xvfb is missing" "$work/report"
expect "a GoogleTest skip is named with its message" grep -q "skipped: Parallel.SpreadsOverCores: one core" "$work/report"
expect "a passing test is not named" bash -c "! grep -q Plain.Passes '$work/report'"
suite_skips "$work/build" > "$work/suites"
expect "a case skipped inside a suite is named with its message" grep -qx "  skipped: Suite.Skips: no huge pages" "$work/suites"
expect "a case that passed inside a suite is not named" bash -c "! grep -q Suite.Passes '$work/suites'"

project 0
status=$(report)
expect "other skips are listed, not failed" test "$status" = 0
expect "the GoogleTest skip is still listed" grep -q "skipped: Parallel.SpreadsOverCores: one core" "$work/report"
expect "the walk that ran is not listed" bash -c "! grep -q app.Walk '$work/report'"
((failures == 0))
