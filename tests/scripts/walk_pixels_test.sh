#!/usr/bin/env bash
# runs and white_runs (scripts/lib/walk.sh), the walks' pixel finders: the same runs from a binary PPM (read
# straight from its bytes) as from a PNG of the same picture (read by ImageMagick), on a picture whose runs are
# known: white bars on grey at their columns, one bar off-white (244, not white), the slider's green, and a bar
# on the picture's last row and column, where a wrong row or header offset shows first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
command -v convert > /dev/null || { echo "convert (ImageMagick) is missing"; exit 1; }
# 301 x 121 (an odd width: a row's bytes are not a multiple of four)
convert -size 301x121 xc:'rgb(45,45,45)' \
  -fill white -draw 'rectangle 10,20 49,29' -draw 'rectangle 60,20 62,100' -draw 'rectangle 250,110 300,120' \
  -fill 'rgb(244,250,250)' -draw 'rectangle 100,20 139,29' \
  -fill 'rgb(60,170,90)' -draw 'rectangle 150,25 219,25' \
  -depth 8 "$work/p.png"
convert "$work/p.png" -depth 8 "ppm:$work/p.ppm"
head -c 3 "$work/p.ppm" | grep -q P6 || { echo "not a binary PPM"; exit 1; }
failures=0
expect() {  # expect WHAT EXPECTED COMMAND...
  local what=$1 expected=$2 got kind
  shift 2
  for kind in ppm png; do
    got="$(cd "$work" && "$@" "$work/p.$kind" | tr '\n' ';')"
    if [[ "$got" != "$expected" ]]; then
      echo "FAIL: $what from the $kind: expected '$expected', got '$got'"
      failures=$((failures + 1))
    fi
  done
}
finders() {
  (
    GRAB=/bin/true BUILD="$work" S=1 WORK="$work" OUT="$work"
    source "$here/../../scripts/lib/walk.sh"
    "$@"
  )
}
row() {  # row Y X0 X1 MIN [KIND] FILE
  if (($# == 6)); then finders runs "$6" "$1" "$2" "$3" "$4" "$5"; else finders runs "$5" "$1" "$2" "$3" "$4" white; fi
}
rows() { finders white_runs "$7" "$1" "$2" "$3" "$4" "$5" "$6"; }  # rows X0 X1 Y0 Y1 STEP MIN FILE
expect "white on a row" "10 49;60 62;" row 25 0 301 3
expect "runs shorter than MIN left out" "10 49;" row 25 0 301 4
expect "a run cut by X0" "20 49;60 62;" row 25 20 301 3
expect "green on a row" "150 219;" row 25 0 301 10 green
expect "the last row and column" "250 300;" row 120 0 301 3
expect "two rows, bottom first" "100 60 62;25 10 49;25 60 62;" rows 0 301 25 100 75 3
expect "a column of rows (one read of the box)" "120 250 300;24 10 49;" rows 0 301 2 120 12 40
expect "nothing white" "" row 5 0 301 1
((failures == 0)) && echo "all pixel finders agree"
exit $((failures > 0))
