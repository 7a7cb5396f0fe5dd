#!/usr/bin/env bash
# walk_args (scripts/lib/screen.sh), the command line the screen walks share: the defaults each walk gives,
# the arguments given in their order, "wm" read as openbox, a manager the walk does not drive failed, and a
# run without Xvfb or the manager's program skipped (a bare screen needs no manager).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build" "$work/tools" "$work/no-manager" "$work/nothing"
for tool in Xvfb openbox xfwm4; do printf '#!/bin/sh\n' > "$work/tools/$tool"; done
cp "$work/tools/Xvfb" "$work/no-manager/Xvfb"
chmod +x "$work/tools/"* "$work/no-manager/"*
failures=0
# run TOOLS-DIR OUT_NAME SCALE MANAGERS ARG...: prints "status BUILD OUT S WM" (status 0 when it returned)
run() {
  local tools=$1
  shift
  (
    cd "$work"
    source "$here/../../scripts/lib/screen.sh"
    trap - EXIT  # nothing of a screen was started
    PATH="$work/$tools"
    walk_args "$@" > /dev/null
    echo "0 $BUILD $OUT $S $WM"
  ) || echo "$?"
}
expect() {  # expect WHAT EXPECTED TOOLS-DIR OUT_NAME SCALE MANAGERS ARG...
  local what=$1 expected=$2 got
  shift 2
  got="$(run "$@")"
  if [[ "$got" == "$expected" ]]; then echo "ok   $what"; else echo "FAIL: $what: '$got', not '$expected'"; failures=$((failures + 1)); fi
}
B="$work/build"
M="openbox xfwm4 xfwm4-compositor"
expect "defaults: ./build, its folder of the walk's name, the walk's scale, its first manager" \
  "0 $B $B/window-states 1.75 openbox" tools window-states 1.75 "$M"
expect "each argument in its place" "0 $B /elsewhere 1.25 xfwm4-compositor" \
  tools window-states 1.75 "$M" build /elsewhere 1.25 xfwm4-compositor
expect "a relative build folder made absolute, the output folder under it" "0 $B $B/frame-grabs 2 xfwm4" \
  tools frame-grabs 2 "$M bare" ./build "" "" xfwm4
expect "wm is openbox" "0 $B $B/frame-grabs 1 openbox" tools frame-grabs 2 "$M bare" build "" 1 wm
expect "bare needs no manager's program" "0 $B $B/frame-grabs 2 bare" no-manager frame-grabs 2 "$M bare" build "" "" bare
expect "a manager the walk does not drive fails the run" 2 tools window-states 1.75 "$M" build "" "" bare
expect "a missing manager's program skips the run" 77 no-manager window-states 1.75 "$M" build "" "" xfwm4
expect "a missing Xvfb skips the run" 77 nothing frame-grabs 2 "$M bare" build "" "" bare
((failures == 0))
