#!/usr/bin/env bash
# solvane-frame-grab --shot, the walks' screenshots: the PPM and the PNG hold the screen's pixels as the X server
# has them, and --region that box of the screen, cut to its part on the screen where it reaches past an edge.
# A known picture is put on the root window of a private Xvfb and every pixel of each shot is compared with it
# (channel order, rows, the box's place). Skipped (77) without Xvfb.
#   frame_grab_shot_test.sh GRABBER
set -euo pipefail
grab=$1
command -v Xvfb > /dev/null || { echo "SKIP: Xvfb is missing (scripts/deps.sh installs it)"; exit 77; }
work="$(mktemp -d)"
xvfb=""
trap '[[ -n "$xvfb" ]] && kill "$xvfb" 2> /dev/null; rm -rf "$work"' EXIT
exec 3> "$work/display"
# -noreset: the server keeps the picture when a grabber, its only client, disconnects.
Xvfb -displayfd 3 -screen 0 321x203x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"
# Every pixel its own red, green and blue (an odd width: a row's bytes are no multiple of four).
convert -size 321x203 xc: -channel R -fx 'i / w' -channel G -fx 'j / h' -channel B -fx '(i + j) % 7 / 6' +channel \
  -depth 8 "$work/picture.png"
# display says 1 here though it has set the background; the comparisons below tell whether it did. (No import
# for a reference: the root window came back black after ImageMagick's import had read it.)
display -window root "$work/picture.png" || true
failures=0
same() {  # same WHAT EXPECTED-FILE FILE
  local differ
  differ=$(compare -metric AE "$2" "$3" null: 2>&1) || true
  if [[ "$differ" != 0 ]]; then
    echo "FAIL: $1: $differ pixels differ"
    failures=$((failures + 1))
  fi
}
"$grab" --shot ppm "$work/shot.ppm"
[[ "$(head -c 2 "$work/shot.ppm")" == P6 ]] || { echo "FAIL: --shot ppm wrote no binary PPM"; failures=$((failures + 1)); }
same "the whole screen as a PPM" "$work/picture.png" "$work/shot.ppm"
"$grab" --shot png "$work/shot.png"
[[ "$(identify -format %m "$work/shot.png")" == PNG ]] || { echo "FAIL: --shot png wrote no PNG"; failures=$((failures + 1)); }
same "the whole screen as a PNG" "$work/picture.png" "$work/shot.png"
"$grab" --shot ppm "$work/box.ppm" --region 17,40,101,33
convert "$work/picture.png" -crop 101x33+17+40 +repage "$work/box-expected.png"
same "a box of the screen" "$work/box-expected.png" "$work/box.ppm"
# Past the right and bottom edges: the part on the screen, 21 x 13 pixels.
"$grab" --shot png "$work/edge.png" --region 300,190,50,50
convert "$work/picture.png" -crop 21x13+300+190 +repage "$work/edge-expected.png"
if [[ "$(identify -format '%w %h' "$work/edge.png")" != "21 13" ]]; then
  echo "FAIL: a box past the edges is not cut to the screen"
  failures=$((failures + 1))
fi
same "a box past the edges" "$work/edge-expected.png" "$work/edge.png"
# Wholly off the screen: a failure, and no file.
if "$grab" --shot ppm "$work/off.ppm" --region 400,0,10,10 2> "$work/off.err" || [[ -e "$work/off.ppm" ]]; then
  echo "FAIL: a box off the screen was written or reported as grabbed"
  failures=$((failures + 1))
fi
((failures == 0)) && echo "every shot holds the screen's pixels"
exit $((failures > 0))
