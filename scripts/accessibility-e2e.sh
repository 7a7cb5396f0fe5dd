#!/usr/bin/env bash
# Solvane driven as a screen reader drives it: the real program on its own Xvfb screen and session bus,
# with the accessibility bus and registry of at-spi2-core on that bus, walked over AT-SPI by
# scripts/lib/accessibility-walk.py (pyatspi): controls found by role and name, pressed through their
# actions, the strength set through its Value interface; no pointer, no keys.
#   scripts/accessibility-e2e.sh [build-dir] [output-dir]
#   scripts/accessibility-e2e.sh --census [build-dir] [output-dir] [photo...]
#     (--census: the program opened on the photos, or on the open screen without any, and the counts
#     of named controls printed for the screen it shows; nothing is pressed)
# Exit 77 (skipped) without Xvfb, at-spi2-core or pyatspi.
set -euo pipefail
cd "$(dirname "$0")/.."
CENSUS=""
if [[ "${1:-}" == --census ]]; then
  CENSUS=1
  shift
fi
BUILD="$(cd "${1:-build}" && pwd)"
OUT="${2:-$BUILD/accessibility-e2e}"
shift 2 || shift $#
LAUNCHER=/usr/libexec/at-spi-bus-launcher
for need in Xvfb "$LAUNCHER"; do
  command -v "$need" > /dev/null || { echo "SKIP: $need is missing (scripts/deps.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2> /dev/null ||
  { echo "SKIP: python3-pyatspi is missing (scripts/deps.sh installs it)"; exit 77; }
source scripts/lib/screen.sh
prepare_run "$OUT" xprop
start_screen 1
start_session_bus
trap 'kill "$a11y_bus" 2> /dev/null || true; screen_cleanup' EXIT
start_accessibility_bus
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
WALK="$PWD/scripts/lib/accessibility-walk.py"
mkdir -p "$WORK/cwd"
cd "$WORK/cwd"
"$BUILD/Ombrel/Solvane" "$@" > "$OUT/solvane.log" 2>&1 &
solvane=$!
if [[ -n "$CENSUS" ]]; then
  # The screen settles before it is counted: the photos enhanced, the window drawn.
  sleep "${CENSUS_SETTLE:-8}"
  exec /usr/bin/python3 "$WALK" census "$solvane" "${CENSUS_LABEL:-now}"
fi
status=0
/usr/bin/python3 "$WALK" walk "$solvane" "$SOLVANE_HOME" || status=$?
if ((status == 0)); then
  for _ in $(seq 100); do kill -0 "$solvane" 2> /dev/null || break; sleep 0.1; done
  if kill -0 "$solvane" 2> /dev/null; then
    echo "FAIL: the program did not end after Quit Anyway"
    status=1
  else
    echo "ok   Quit Anyway ended the program"
  fi
fi
((status == 0)) || { echo "--- program output"; tail -30 "$OUT/solvane.log"; }
exit "$status"
