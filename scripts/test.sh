#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, then the sanitizer stage (scripts/sanitize.sh
# ci: the engine, the codecs and the readers with their tests under ASan+UBSan, and every fuzz
# target's corpus replayed). This is the README's test command and what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stage-time.sh
stage_begin
# Only what the tests build or run (the target "tested": not the benchmarks nor the screenshot programs).
SOLVANE_TARGETS=tested bash scripts/build.sh build
stage_end build
JOBS="${SOLVANE_JOBS:-$(nproc)}"
source scripts/lib/skips.sh
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
stage_begin
(cd build && ctest --output-on-failure -j "$JOBS" --timeout 600 | tee "$log") || status=1
# Every skipped test is named with its reason. deps.sh has installed every tool the walks need, so a
# walk that skipped (exit 77: no Xvfb, no openbox, no session bus) means a broken install: passing then
# would hide every walk. Other tests skip for the machine's sake (no huge pages, one core, a lens the
# database lacks): listed, not failed.
(cd build && report_skips "$log") || status=1
# A GoogleTest suite runs as one ctest test (cmake/GTestSuites.cmake): the cases skipped inside one.
suite_skips build
stage_end tests
# The sanitizer stage runs also after a failure above: its findings are the other half of the verdict.
SOLVANE_JOBS="$JOBS" bash scripts/sanitize.sh ci || status=1
exit "$status"
