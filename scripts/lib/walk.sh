# What the walks share (user-e2e.sh, wayland-e2e.sh); sourced, not run. The caller sets WORK, OUT, S (the
# scale: points to pixels) and solvane's log at $OUT/solvane.log, and defines `geometry` (X Y WIDTH HEIGHT
# of the main window on the screen) before any helper that reads the window is called.
START=$SECONDS
step=0
failures=0
fail() {
  echo "FAIL: $*"
  shot "$OUT/failure.png" || true
  echo "--- program output"; tail -30 "$OUT/solvane.log" 2> /dev/null || true
  exit 1
}
ok() { echo "ok   $*  ($((SECONDS - START)) s)"; }
# The limits below are what a quiet machine needs at most; a loaded one (parallel builds, a load of 4
# a core) runs everything several times slower, so each is stretched by USER_E2E_PATIENCE (default 4).
# A wait ends as soon as its condition holds: the stretch costs nothing unless a step fails.
PATIENCE=${USER_E2E_PATIENCE:-4}
# A check the walk can go on after: its failure is counted and reported at the end.
# check SECONDS WHAT COMMAND...
check() {
  local limit=$(($1 * PATIENCE)) what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    if ((SECONDS >= end)); then
      echo "FAIL: $what (waited $limit s)"
      shot "$OUT/failure-$((failures + 1)).png" || true
      failures=$((failures + 1))
      return 1
    fi
    sleep 0.1
  done
}
pt() { echo $(($1 * S)); }  # points to pixels
# "X Y WIDTH HEIGHT" of an X window, X and Y where its inside starts on the screen. Not xdotool's
# getwindowgeometry: for a window a window manager has framed (openbox's dialogs) it adds the
# window's place inside its frame once more, and reads the window a title bar too low, so that a
# press aimed from it near a dialog's bottom edge landed below a 28-point button at 1x.
window_box() {  # window_box ID
  local info
  info=$(xwininfo -id "$1" 2> /dev/null) || return 1
  awk -F: '/Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
    /^ *Width:/ { w = $2 + 0 } /^ *Height:/ { h = $2 + 0 } END { print x, y, w, h }' <<< "$info"
}
shot() { import -window root "$1"; }
save_step() { step=$((step + 1)); shot "$OUT/$(printf %02d $step)-$1.png"; }
# wait_for SECONDS WHAT COMMAND...: runs the command every 0.1 s until it succeeds.
wait_for() {
  local limit=$(($1 * PATIENCE)) what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || fail "$what (waited $limit s)"
    sleep 0.1
  done
}
# Runs of pixels on one row of a screenshot: "start end" for each run of at least MIN pixels whose
# colour passes the test (white: all channels >= 245; green: the slider's fill).
runs() {  # runs FILE Y X0 X1 MIN white|green
  convert "$1" -crop "$(($4 - $3))x1+$3+$2" +repage -depth 8 txt:- | awk -F'[(),: ]+' -v x0="$3" -v min="$5" \
    -v kind="$6" '
    NR > 1 {
      x = $1 + x0; r = $3; g = $4; b = $5
      hit = kind == "white" ? (r >= 245 && g >= 245 && b >= 245) : (g >= 140 && r <= 120 && g - b >= 40)
      if (hit) { if (!n) s = x; n++; e = x } else { if (n >= min) print s, e; n = 0 }
    }
    END { if (n >= min) print s, e }'
}
# The split line: a white strip 4 to 8 points wide, at the same place on two rows of the photo.
line_x() {  # line_x FILE -> its centre, or nothing
  geometry
  local a b
  a=$(runs "$1" $((Y + HEIGHT / 2)) "$X" $((X + WIDTH)) "$(pt 4)" white |
    awk -v max="$(pt 8)" '$2 - $1 + 1 <= max { print ($1 + $2) / 2 }')
  b=$(runs "$1" $((Y + HEIGHT * 3 / 4)) "$X" $((X + WIDTH)) "$(pt 4)" white |
    awk -v max="$(pt 8)" '$2 - $1 + 1 <= max { print ($1 + $2) / 2 }')
  for x in $a; do for y in $b; do
    awk -v x="$x" -v y="$y" 'BEGIN { d = x - y; exit !(d < 1.5 && d > -1.5) }' && { echo "${x%.*}"; return; }
  done; done
}
line_found() { shot "$WORK/now.png"; LINE=$(line_x "$WORK/now.png"); [[ -n "$LINE" ]]; }
# The line where it rests: seen at the same place twice in a row (it slides in as the photo appears).
line_steady() {
  local last=${LINE:-}
  line_found && [[ "$LINE" == "$last" ]]
}
line_near() { shot "$WORK/now.png"; LINE=$(line_x "$WORK/now.png"); [[ -n "$LINE" ]] && ((LINE > $1 - $(pt 4) && LINE < $1 + $(pt 4))); }
# The white controls at the window's bottom right (the export pill, the strength button), right first,
# as "centre-x" on the row 16 points above the bottom edge (below their titles).
controls() {
  geometry
  runs "$1" $((Y + HEIGHT - $(pt 16))) $((X + WIDTH / 2)) $((X + WIDTH)) "$(pt 20)" white |
    awk '{ print int(($1 + $2) / 2) }' | sort -rn
}
# The rightmost white control's centre and width (the gallery's "EXPORT 3 PHOTOS" is over 150 points wide,
# the end view's "DONE" below it); PILL_X its centre.
pill() {  # sets PILL_X and PILL_W (0 without one)
  geometry
  local run
  run=$(runs "$1" $((Y + HEIGHT - $(pt 16))) $((X + WIDTH / 2)) $((X + WIDTH)) "$(pt 20)" white | tail -1)
  PILL_W=0
  [[ -n "$run" ]] || return 0
  PILL_X=$(((${run% *} + ${run#* }) / 2))
  PILL_W=$((${run#* } - ${run% *} + 1))
}
gallery_export_shown() { shot "$WORK/now.png"; pill "$WORK/now.png"; ((PILL_W >= $(pt 150))); }
# SHOW IN FOLDER: the end view's white button 264 points wide, looked for from the bottom up. Sets REVEAL
# (its centre) and REVEAL_Y (the first white row found from below, near the button's bottom edge).
reveal_in() {  # reveal_in FILE
  geometry
  local row
  for ((row = Y + HEIGHT - $(pt 60); row > Y + HEIGHT / 3; row -= $(pt 4))); do
    REVEAL=$(runs "$1" "$row" "$X" $((X + WIDTH)) "$(pt 240)" white |
      awk -v max="$(pt 270)" '$2 - $1 + 1 <= max { print int(($1 + $2) / 2); exit }')
    [[ -n "$REVEAL" ]] && { REVEAL_Y=$row; return 0; }
  done
  return 1
}
reveal_shown() { shot "$WORK/now.png"; reveal_in "$WORK/now.png"; }
# The end view of an export to disk: DONE at the bottom right (narrower than the gallery's export
# button) under SHOW IN FOLDER. The pill alone cannot tell it: the single image's EXPORT and the
# progress view's CANCEL are as narrow and stand at the same place, and a press meant for DONE made
# while the export was starting landed on them (taken by nothing while the panel changes), so the
# next press, meant for the EXPORT pill, was the one that pressed DONE.
done_shown() {
  shot "$WORK/now.png"
  pill "$WORK/now.png"
  ((PILL_W > 0 && PILL_W < $(pt 150))) && reveal_in "$WORK/now.png"
}
# A pointer drag with the left button, in steps, as a hand does it.
drag() {  # drag X0 Y0 X1 Y1
  xdotool mousemove "$1" "$2"
  sleep 0.15
  xdotool mousedown 1
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 10)) $(($2 + ($4 - $2) * i / 10))
    sleep 0.03
  done
  xdotool mouseup 1
}
# The pointer rests a moment where it lands before the button goes down: a press sent the instant the
# pointer moves is now and then taken for the place it came from.
click() {
  xdotool mousemove "$1" "$2"
  sleep 0.15
  xdotool click 1
}
# The export menu of the row at the bottom right: once open, its white panel rises above the pill;
# its first item ("Save to disk") is the panel's top row (the longest white run on a column inside it).
menu_top() {  # menu_top FILE [POINTS] -> the panel's top edge on the column 60 (or POINTS) points left of the window's right
  geometry
  local x=$((X + WIDTH - $(pt "${2:-60}")))
  convert "$1" -crop "1x$((HEIGHT / 2))+$x+$((Y + HEIGHT / 2))" +repage -depth 8 txt:- |
    awk -F'[(),: ]+' -v y0=$((Y + HEIGHT / 2)) '
      NR > 1 {
        w = ($3 >= 245 && $4 >= 245 && $5 >= 245)
        if (w && !n) start = $2 + y0
        n = w ? n + 1 : 0
        if (n > best) { best = n; top = start }
      }
      END { if (best > 40) print top }'
}
# The panel reaches more than 90 points above the bottom and has stopped rising (its top the same twice in
# a row): a press on an item still sliding up lands on the one below it.
menu_open() {
  local last=${MENU_TOP:-}
  shot "$WORK/now.png"; MENU_TOP=$(menu_top "$WORK/now.png")
  [[ -n "$MENU_TOP" ]] && ((MENU_TOP < Y + HEIGHT - $(pt 90))) && [[ "$MENU_TOP" == "$last" ]]
}
# The cells on the grid's first two rows, "x y" of each centre: runs at least 100 points wide of
# columns that show a picture (at least a tenth of a band 60 points high across the cells' middle
# differs from the grid's background, rgb 45 45 45); gaps under 15 points are inside a picture.
cell_centres() {  # cell_centres FILE
  geometry
  local row top
  for row in 0 1; do
    top=$((Y + $(pt 36) + $(pt 98) + row * $(pt 176) - $(pt 30)))
    convert "$1" -crop "${WIDTH}x$(pt 60)+$X+$top" +repage -fuzz 6% -fill black -opaque 'rgb(45,45,45)' \
      -fill white +opaque black -colorspace Gray -scale "${WIDTH}x1!" -depth 8 txt:- |
      awk -F'[(),: ]+' -v x0="$X" -v min="$(pt 100)" -v gap="$(pt 15)" -v y=$((top + $(pt 30))) '
        NR > 1 {
          x = $1 + x0
          if ($3 >= 26) { if (!n) s = x; n = 1; e = x }
          else if (n && x - e > gap) { if (e - s >= min) print int((s + e) / 2), y; n = 0 }
        }
        END { if (n && e - s >= min) print int((s + e) / 2), y }'
  done
}
