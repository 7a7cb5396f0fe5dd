#!/usr/bin/env bash
# runs and white_runs (scripts/lib/walk.sh), the walks' pixel finders: the same runs from a binary PPM (read
# straight from its bytes) as from a PNG of the same picture (read by ImageMagick), on a picture whose runs are
# known: white bars on grey at their columns, one bar off-white (244, not white), the slider's green, and a bar
# on the picture's last row and column, where a wrong row or header offset shows first. The export menu's top
# (menu_top, menu_top_now) the same from the whole picture as from its column grabbed alone.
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
  -fill white -draw 'rectangle 220,61 220,108' \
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
    GRAB=${STAND_IN_GRAB:-/bin/true} BUILD="$work" S=1 WORK="$work" OUT="$work"
    source "$here/../../scripts/lib/walk.sh"
    geometry() { X=0 Y=0 WIDTH=301 HEIGHT=121; }  # the main window: the whole picture
    "$@"
  )
}
# A grabber's stand-in for a look at a box: --shot FORMAT FILE --region X,Y,W,H cut from $PICTURE.
cat > "$work/grab" << 'GRAB'
#!/usr/bin/env bash
IFS=, read -r x y w h <<< "$5"
convert "$PICTURE" -crop "${w}x$h+$x+$y" +repage -depth 8 "ppm:$3"
GRAB
chmod +x "$work/grab"
column_top() { (export STAND_IN_GRAB="$work/grab" PICTURE=$2; finders menu_top_now "$1"); }  # column_top POINTS FILE
whole_top() { finders menu_top "$2" "$1"; }  # whole_top POINTS FILE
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
# The column 81 points left of the right edge (x 220), its lower half (rows 60 to 119): white from row 61.
expect "the menu's top from the whole picture" "61;" whole_top 81
expect "the menu's top from its column grabbed alone" "61;" column_top 81
expect "no menu on a column without one" "" whole_top 60
((failures == 0)) && echo "all pixel finders agree"
exit $((failures > 0))
