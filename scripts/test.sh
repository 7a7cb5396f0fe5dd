#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. This is the README's test command and
# what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
JOBS="${SOLVANE_JOBS:-$(nproc)}"
cd build
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ctest --output-on-failure -j "$JOBS" --timeout 600 | tee "$log"
# deps.sh has installed every tool the walks need, so a walk that skipped (exit 77: no Xvfb,
# no openbox, no session bus) means a broken install: passing then would hide every walk.
if grep -q '(Skipped)' "$log"; then
  echo "test.sh: a walk could not run after deps.sh (see \"Skipped\" above); that fails the tests" >&2
  exit 1
fi
