#!/usr/bin/env bash
# Builds and runs tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/), the
# concurrency tests under ThreadSanitizer (build-tsan/), and the libFuzzer targets (build-fuzz/).
#   scripts/sanitize.sh [ci|asan|tsan|fuzz|all]
# "ci" is the stage scripts/test.sh runs after the suite (so CI too): ASan+UBSan over the engine with
# its codecs and readers, the platform layer (property lists) and the core framework (zip archives,
# saved states), with their tests, and every fuzz target's corpus replayed once through a plain driver
# built with the same compiler (fuzz/replay_main.cpp). Not the application and its windows: README.md
# says what that would cost CI and leaves it to "asan", run by hand.
# "asan" builds and runs the whole suite so; "tsan" the concurrency tests. "fuzz" (also part of "all"
# when clang is present) builds the libFuzzer targets with clang and runs each a while
# (SOLVANE_FUZZ_SECONDS, default 60) from the seeds in fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
JOBS="${SOLVANE_JOBS:-$(nproc)}"
case "$what" in
  ci | asan | tsan | fuzz | all) ;;
  *) echo "usage: scripts/sanitize.sh [ci|asan|tsan|fuzz|all]" >&2; exit 2 ;;
esac
# clang only for the fuzzers: the ci stage builds with the project's own compiler.
if [[ "$what" == ci ]]; then bash scripts/deps.sh; else bash scripts/deps.sh --dev; fi
source scripts/lib/skips.sh
source scripts/lib/stage-time.sh

# The suppressions by absolute path: each test runs in its own folder, and so do the programs it starts.
suppressions="$PWD/scripts/lsan.supp"
# ctest_in DIR [ENV...] -- [CTEST-ARGS...]: the tests, their skips listed with the reasons given.
ctest_in() {
  local dir=$1 log rc=0 vars=()
  shift
  while (($#)) && [[ "$1" != -- ]]; do vars+=("$1"); shift; done
  shift
  log="$(mktemp)"
  (cd "$dir" && env "${vars[@]}" ctest --output-on-failure -j "$JOBS" --timeout 900 "$@" | tee "$log") || rc=1
  (cd "$dir" && report_skips "$log") || rc=1
  rm -f "$log"
  return "$rc"
}
asan_vars=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$suppressions")
# Debug keeps the assertions; -O1 (what the sanitizers' own documentation advises) runs the tests two
# to three times faster than -O0 at the same compile cost, and line tables (-g1) are all a report's
# stack needs, at a third less compile time than full debug information.
asan_options=(-DSOLVANE_SANITIZE=ON -DSOLVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1")

status=0
if [[ "$what" == ci ]]; then
  # The three modules' test executables (each test is labelled with its executable) and the replays
  # (labelled "fuzz"); the rest of the tree is configured but not built.
  modules=(engine_tests platform_tests qvcore_tests)
  replays=()
  for t in fuzz_image_reader fuzz_compressed_data fuzz_property_list fuzz_zip_reader fuzz_saved_state; do
    replays+=("${t}_replay")
  done
  stage_begin
  SOLVANE_TARGETS="${modules[*]} ${replays[*]}" SOLVANE_JOBS="$JOBS" bash scripts/build.sh build-asan "${asan_options[@]}"
  stage_end "sanitizer build"
  labels=$(IFS='|'; echo "${modules[*]}|fuzz")
  stage_begin
  ctest_in build-asan "${asan_vars[@]}" -- -L "^($labels)\$" || status=1
  suite_skips build-asan
  stage_end "sanitizer tests"
fi

if [[ "$what" == asan || "$what" == all ]]; then
  SOLVANE_JOBS="$JOBS" bash scripts/build.sh build-asan "${asan_options[@]}"
  # A failure here still lets the TSan run below happen; the exit status reports both.
  ctest_in build-asan "${asan_vars[@]}" -- || status=1
  suite_skips build-asan
fi

if [[ "$what" == tsan || "$what" == all ]]; then
  SOLVANE_JOBS="$JOBS" bash scripts/build.sh build-tsan -DSOLVANE_TSAN=ON -DSOLVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  # The concurrency tests are those whose suite name says so (DispatchQueue, DispatchGroup,
  # DispatchSemaphore, DispatchTimer, DispatchConcurrency, OperationQueue, MainExecutorTest,
  # NotificationCenterTest, and the core framework's queue and notification suites).
  ctest_in build-tsan TSAN_OPTIONS=halt_on_error=1 -- \
    -R "${SOLVANE_TSAN_TESTS:-Queue|Executor|Notification|Operation|Semaphore|Group|Timer|Concurren}" || status=1
fi

if [[ "$what" == fuzz || ( "$what" == all && -x "$(command -v clang++)" ) ]]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DSOLVANE_FUZZ=ON -DSOLVANE_SANITIZE=ON \
    -DSOLVANE_BUILD_TESTS=OFF -DSOLVANE_BUILD_BENCH=OFF > /dev/null
  targets=(fuzz_image_reader fuzz_compressed_data fuzz_property_list fuzz_zip_reader fuzz_saved_state)
  cmake --build build-fuzz -j "$JOBS" --target "${targets[@]}"
  for t in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$t"
    "build-fuzz/fuzz/$t" -max_total_time="${SOLVANE_FUZZ_SECONDS:-60}" -rss_limit_mb=3000 -timeout=30 \
      "build-fuzz/corpus/$t" "fuzz/corpus/$t" || status=1
  done
fi

exit "$status"
