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
  # A compositor that died under the program says why in its own log.
  [[ -s "$OUT/weston.log" ]] && { echo "--- weston's log"; tail -15 "$OUT/weston.log"; }
  exit 1
}
ok() { echo "ok   $*  ($((SECONDS - START)) s)"; }
# The limits below are what a quiet machine needs at most; a loaded one (parallel builds, a load of 4
# a core) runs everything several times slower, so each is stretched by USER_E2E_PATIENCE (default 4).
# A wait ends as soon as its condition holds: the stretch costs nothing unless a step fails.
PATIENCE=${USER_E2E_PATIENCE:-4}
# Where the walk's time goes: every wait's time and looks (tries of its condition), and the screenshots'
# count and time, printed at the end by walk_summary.
WAITS=""      # "MICROSECONDS<tab>LOOKS<tab>WHAT" a line
SHOTS=0 SHOT_US=0
now_us() { NOW_US=${EPOCHREALTIME/./}; }
waited() {  # waited START-US LOOKS WHAT
  now_us
  WAITS+="$((NOW_US - $1))"$'\t'"$2"$'\t'"$3"$'\n'
}
walk_summary() {
  echo "the walk's longest waits (seconds, looks, what):"
  # (awk takes the first lines: head would end the pipe early, which pipefail reports as a failure)
  sort -rn <<< "$WAITS" | awk -F'\t' 'NF == 3 && ++n <= 12 { printf "  %6.1f %4d  %s\n", $1 / 1e6, $2, $3 }'
  awk -F'\t' -v shots="$SHOTS" -v shot_us="$SHOT_US" 'NF == 3 { n++; t += $1; looks += $2 }
    END { printf "  %d waits: %.1f s, %d looks; %d screenshots: %.1f s\n", n, t / 1e6, looks, shots, shot_us / 1e6 }' <<< "$WAITS"
}
# A check the walk can go on after: its failure is counted and reported at the end.
# check SECONDS WHAT COMMAND...
check() {
  local limit=$(($1 * PATIENCE)) what=$2 looks=1 start
  shift 2
  local end=$((SECONDS + limit))
  now_us; start=$NOW_US
  until "$@"; do
    if ((SECONDS >= end)); then
      echo "FAIL: $what (waited $limit s)"
      shot "$OUT/failure-$((failures + 1)).png" || true
      failures=$((failures + 1))
      waited "$start" "$looks" "$what"
      return 1
    fi
    sleep 0.1
    looks=$((looks + 1))
  done
  waited "$start" "$looks" "$what"
}
# The scale in hundredths (1 -> 100, 1.5 -> 150, 1.25 -> 125), for the shell's whole numbers.
scale_hundredths() {
  local s=$1 f
  [[ "$s" == *.* ]] || s="$s."
  f="${s#*.}00"
  echo $((10#${s%%.*} * 100 + 10#${f:0:2}))
}
SCALE100=$(scale_hundredths "${S:-1}")
pt() { echo $((($1 * SCALE100 + 50) / 100)); }  # points to pixels
# The same into a variable, with no subshell: the finders below run at every look.
ptv() { printf -v "$1" %d $((($2 * SCALE100 + 50) / 100)); }  # ptv VAR POINTS
# "X Y WIDTH HEIGHT" of an X window, X and Y where its inside starts on the screen. Not xdotool's
# getwindowgeometry: for a window a window manager has framed (openbox's dialogs) it adds the
# window's place inside its frame once more, and reads the window a title bar too low, so that a
# press aimed from it near a dialog's bottom edge landed below a 28-point button at 1x.
window_box() {  # window_box ID
  window_box_vars "$1" || return 1
  echo "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H"
}
# The same into BOX_X BOX_Y BOX_W BOX_H, read from xwininfo's lines by the shell itself: the finders ask at
# every look, and each subshell or awk they started cost some 30 ms of CPU on a loaded machine.
window_box_vars() {  # window_box_vars ID
  local info line
  info=$(xwininfo -id "$1" 2> /dev/null) || return 1
  BOX_X=0 BOX_Y=0 BOX_W=0 BOX_H=0
  while IFS= read -r line; do
    case "$line" in
      *"Absolute upper-left X:"*) BOX_X=$((${line##*:})) ;;
      *"Absolute upper-left Y:"*) BOX_Y=$((${line##*:})) ;;
    esac
    if [[ "$line" =~ ^\ *Width:\ *(-?[0-9]+) ]]; then BOX_W=${BASH_REMATCH[1]}; fi
    if [[ "$line" =~ ^\ *Height:\ *(-?[0-9]+) ]]; then BOX_H=${BASH_REMATCH[1]}; fi
  done <<< "$info"
}
# "X Y WIDTH HEIGHT" of what a window paints: its box less the frame extents it tells the manager
# (_GTK_FRAME_EXTENTS: left, right, top, bottom; the shadow's margin where a compositor runs, none
# full screen or without one). Aimed from the box itself, the finders looked for the controls in
# the shadow.
content_box() {  # content_box ID
  content_box_vars "$1" || return 1
  echo "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H"
}
content_box_vars() {  # content_box_vars ID: the same into BOX_X BOX_Y BOX_W BOX_H
  local l=0 r=0 t=0 b=0 extents
  window_box_vars "$1" || return 1
  extents=$(xprop -id "$1" _GTK_FRAME_EXTENTS 2> /dev/null) || extents=""
  extents=${extents##*= }
  if [[ "$extents" =~ ^[0-9]+,\ *[0-9]+,\ *[0-9]+,\ *[0-9]+$ ]]; then IFS=', ' read -r l r t b <<< "$extents"; fi
  BOX_X=$((BOX_X + l)) BOX_Y=$((BOX_Y + t)) BOX_W=$((BOX_W - l - r)) BOX_H=$((BOX_H - t - b))
}
# A screenshot, grabbed through shared memory by the build's frame grabber (solvane-frame-grab --shot):
# ImageMagick's import took half a CPU second a look at 2560 x 1440, most of a walk's CPU time. Those
# the walk only reads (in WORK) are kept uncompressed (a binary PPM, whatever the name: ImageMagick
# knows a file by its content); those left for a reader (in OUT) are PNG.
SHOT_GRABBER="${GRAB:-$BUILD/tools/frame-grab/solvane-frame-grab}"
[[ -x "$SHOT_GRABBER" ]] || { echo "FAIL: build solvane-frame-grab first (the walks' screenshots)"; exit 1; }
# shot FILE [X Y WIDTH HEIGHT]: the screen, or only that box of it (its part on the screen), for a look
# at one window: a box of a dialog costs a small part of the whole screen's grab, and no convert has to
# read the whole screen to cut it out.
shot() {
  local start=${EPOCHREALTIME/./} format=png status=0
  [[ "$1" == "$WORK"/* ]] && format=ppm
  # A failed grab (the screen gone, a box wholly off it) says so: the caller decides what it means.
  "$SHOT_GRABBER" --shot "$format" "$1" ${2:+--region "$2,$3,$4,$5"} || { status=$?; echo "  no screenshot $1" >&2; }
  SHOTS=$((SHOTS + 1)) SHOT_US=$((SHOT_US + ${EPOCHREALTIME/./} - start))
  return "$status"
}
save_step() { step=$((step + 1)); shot "$OUT/$(printf %02d $step)-$1.png"; }
# wait_for SECONDS WHAT COMMAND...: runs the command every 0.1 s until it succeeds.
wait_for() {
  local limit=$(($1 * PATIENCE)) what=$2 looks=1 start
  shift 2
  local end=$((SECONDS + limit))
  now_us; start=$NOW_US
  until "$@"; do
    ((SECONDS < end)) || fail "$what (waited $limit s)"
    sleep 0.1
    looks=$((looks + 1))
  done
  waited "$start" "$looks" "$what"
}
# Waits as wait_for does, but what may never come is no failure: false once the limit has passed.
# wait_until SECONDS COMMAND...
wait_until() {
  local end=$((SECONDS + $1 * PATIENCE))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
# A box of the walk's own screenshots (binary PPMs, shot) is read straight from the file's bytes: each
# look of ImageMagick at a box read the whole screen first, widened to 16 bits a channel, the largest
# part of a walk's CPU time once the grabs were cheap. ppm_box FILE X0 X1 Y0 Y1: true when FILE is
# such a picture and holds the columns X0 to X1 - 1 of the rows Y0 to Y1; sets PPM_W and PPM_HEAD
# (the header's bytes). Other files (PNG) go through convert, which gives the same numbers.
ppm_box() {
  local magic w h max
  { read -r magic && read -r w h && read -r max; } < "$1" 2> /dev/null || return 1
  [[ "$magic" == P6 && "$max" == 255 && "$w" =~ ^[0-9]+$ && "$h" =~ ^[0-9]+$ ]] || return 1
  (($2 >= 0 && $2 < $3 && $3 <= w && $4 >= 0 && $4 <= $5 && $5 < h)) || return 1
  PPM_W=$w PPM_HEAD=$((${#magic} + ${#w} + ${#h} + ${#max} + 4))
}
# pixel_rows FILE X0 X1 Y0 Y1 STEP: the rows Y1, Y1 - STEP, ... down to Y0, each a line "y r g b r g b ..."
# of its pixels X0 to X1 - 1 (0 to 255 a channel). From a PPM a read of each row's bytes (a process a
# row: for the few rows of a poll); otherwise, or past four rows, one convert of the box as before.
pixel_rows() {
  local width=$(($3 - $2)) y
  if (($5 - $4 < 4 * $6)) && ppm_box "$1" "$2" "$3" "$4" "$5"; then
    for ((y = $5; y >= $4; y -= $6)); do
      printf '%d' "$y"
      od -An -v -tu1 -w$((width * 3)) -j $((PPM_HEAD + (y * PPM_W + $2) * 3)) -N $((width * 3)) "$1"
    done
  else
    convert "$1" -crop "${width}x$(($5 - $4 + 1))+$2+$4" +repage -depth 8 rgb:- | od -An -v -tu1 -w$((width * 3)) |
      awk -v y0="$4" -v y1="$5" -v step="$6" '{ y = y0 + NR - 1; if (!((y1 - y) % step)) row[y] = $0 }
        END { for (y = y1; y >= y0; y -= step) if (y in row) print y row[y] }'
  fi
}
# Runs of pixels on one row of a screenshot: "start end" for each run of at least MIN pixels whose
# colour passes the test (white: all channels >= 245; green: the slider's fill).
runs() {  # runs FILE Y X0 X1 MIN white|green
  pixel_rows "$1" "$3" "$4" "$2" "$2" 1 | awk -v x0="$3" -v min="$5" -v kind="$6" '
    { for (i = 2; i + 2 <= NF; i += 3) {
        x = x0 + (i - 2) / 3; r = $i; g = $(i + 1); b = $(i + 2)
        hit = kind == "white" ? (r >= 245 && g >= 245 && b >= 245) : (g >= 140 && r <= 120 && g - b >= 40)
        if (hit) { if (!n) s = x; n++; e = x } else { if (n >= min) print s, e; n = 0 }
      } }
    END { if (n >= min) print s, e }'
}
# The white runs (all channels >= 245) of at least MIN pixels between X0 and X1 on the rows Y1, Y1 - STEP,
# ... down to Y0, bottom row first: "y start end" for each. The few rows of a poll (the split line's two)
# come from pixel_rows; a column of many rows (SHOW IN FOLDER's) from one read of the box, whose white
# (the channels' least over 96 %) ImageMagick works out.
white_runs() {  # white_runs FILE X0 X1 Y0 Y1 STEP MIN
  local width=$(($3 - $2)) height=$(($5 - $4 + 1))
  ((width > 0 && height > 0)) || return 0
  if (($5 - $4 < 4 * $6)); then
    pixel_rows "$1" "$2" "$3" "$4" "$5" "$6" |
      awk '{ printf "%s", $1; for (i = 2; i + 2 <= NF; i += 3) printf " %d", ($i >= 245 && $(i + 1) >= 245 && $(i + 2) >= 245) * 255; print "" }'
  else
    convert "$1" -crop "${width}x${height}+$2+$4" +repage -channel RGB -threshold 96% +channel -separate \
      -evaluate-sequence min -depth 8 gray:- | od -An -v -tu1 -w"$width" | awk -v y0="$4" '{ print y0 + NR - 1, $0 }'
  fi | awk -v x0="$2" -v y0="$4" -v y1="$5" -v step="$6" -v min="$7" '
      { y = $1; if ((y1 - y) % step) next
        n = 0; out = ""
        for (i = 2; i <= NF + 1; i++) {
          if (i <= NF && $i > 0) { if (!n) s = i; n++ } else { if (n >= min) out = out y " " (x0 + s - 2) " " (x0 + s + n - 3) "\n"; n = 0 }
        }
        rows[y] = out }
      END { for (y = y1; y >= y0; y -= step) printf "%s", rows[y] }'
}
# The split line: a white strip 4 to 8 points wide, at the same place on two rows of the photo.
line_x() {  # line_x FILE -> its centre, or nothing
  geometry
  local a b both mid=$((Y + HEIGHT / 2)) low=$((Y + HEIGHT * 3 / 4)) narrow wide
  ptv narrow 4
  ptv wide 8
  # Both rows in one read of the screenshot.
  both=$(white_runs "$1" "$X" $((X + WIDTH)) "$mid" "$low" $((low - mid)) "$narrow" |
    awk -v max="$wide" '$3 - $2 + 1 <= max { print $1, ($2 + $3) / 2 }')
  a=$(awk -v y="$mid" '$1 == y { print $2 }' <<< "$both")
  b=$(awk -v y="$low" '$1 == y { print $2 }' <<< "$both")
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
line_near() {
  local near
  ptv near 4
  shot "$WORK/now.png"; LINE=$(line_x "$WORK/now.png"); [[ -n "$LINE" ]] && ((LINE > $1 - near && LINE < $1 + near))
}
# The white controls at the window's bottom right (the export pill, the strength button), right first,
# as "centre-x" on the row 16 points above the bottom edge (below their titles).
controls() {
  local up min
  geometry
  ptv up 16
  ptv min 20
  runs "$1" $((Y + HEIGHT - up)) $((X + WIDTH / 2)) $((X + WIDTH)) "$min" white |
    awk '{ print int(($1 + $2) / 2) }' | sort -rn
}
# The rightmost white control's centre and width (the gallery's "EXPORT 3 PHOTOS" is over 150 points wide,
# the end view's "DONE" below it); PILL_X its centre.
pill() {  # sets PILL_X and PILL_W (0 without one)
  geometry
  local run up min
  ptv up 16
  ptv min 20
  run=$(runs "$1" $((Y + HEIGHT - up)) $((X + WIDTH / 2)) $((X + WIDTH)) "$min" white | tail -1)
  PILL_W=0
  [[ -n "$run" ]] || return 0
  PILL_X=$(((${run% *} + ${run#* }) / 2))
  PILL_W=$((${run#* } - ${run% *} + 1))
}
gallery_export_shown() {
  local wide
  ptv wide 150
  shot "$WORK/now.png"; pill "$WORK/now.png"; ((PILL_W >= wide))
}
# SHOW IN FOLDER: the end view's white button 264 points wide, looked for from the bottom up. Sets REVEAL
# (its centre) and REVEAL_Y (the first white row found from below, near the button's bottom edge).
reveal_in() {  # reveal_in FILE
  geometry
  local up step min max found
  ptv up 60
  ptv step 4
  ptv min 240
  ptv max 270
  found=$(white_runs "$1" "$X" $((X + WIDTH)) $((Y + HEIGHT / 3 + 1)) $((Y + HEIGHT - up)) "$step" "$min" |
    awk -v max="$max" '$3 - $2 + 1 <= max { print int(($2 + $3) / 2), $1; exit }')
  [[ -n "$found" ]] || return 1
  read -r REVEAL REVEAL_Y <<< "$found"
}
# The program's log (SOLVANE_HOME's Logs/Log.log): the export panel writes "export view shown: STATE" once
# a view of it (begin, in progress, end) is in place and takes presses. The walk waits on that line
# first, and looks at the screen only to find the buttons: a look costs seconds on a loaded machine,
# a line in a file nothing.
program_log() { echo "$SOLVANE_HOME/data/Solvane/Group/Logs/Log.log"; }
export_view_now() {  # export_view_now STATE: the last export view shown is STATE
  [[ "$(grep -F "export view shown: " "$(program_log)" 2> /dev/null | tail -1)" == *"export view shown: $1" ]]
}
reveal_shown() { export_view_now end || return 1; shot "$WORK/now.png"; reveal_in "$WORK/now.png"; }
# The end view of an export to disk: DONE at the bottom right (narrower than the gallery's export
# button) under SHOW IN FOLDER. The pill alone cannot tell it: the single image's EXPORT and the
# progress view's CANCEL are as narrow and stand at the same place, and a press meant for DONE made
# while the export was starting landed on them (taken by nothing while the panel changes), so the
# next press, meant for the EXPORT pill, was the one that pressed DONE.
done_shown() {
  export_view_now end || return 1
  local wide
  ptv wide 150
  shot "$WORK/now.png"
  pill "$WORK/now.png"
  ((PILL_W > 0 && PILL_W < wide)) && reveal_in "$WORK/now.png"
}
# A pointer drag with the left button, in steps, as a hand does it.
# With a COMMAND the button is held until it holds (the program has followed the drag: a loaded
# machine's program takes the moves up late, and a button already up by then ends a window's move
# before it starts), or its limit has passed; then released.
drag() {  # drag X0 Y0 X1 Y1 [COMMAND...]
  xdotool mousemove "$1" "$2"
  sleep 0.15
  xdotool mousedown 1
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 10)) $(($2 + ($4 - $2) * i / 10))
    sleep 0.03
  done
  (($# > 4)) && { wait_until 10 "${@:5}" || true; }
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
# The column: 60 (or POINTS) points left of the window's right, its lower half; sets MENU_X, MENU_Y0, MENU_H.
menu_column() {  # menu_column [POINTS]
  local left
  geometry
  ptv left "${1:-60}"
  MENU_X=$((X + WIDTH - left)) MENU_Y0=$((Y + HEIGHT / 2)) MENU_H=$((HEIGHT / 2))
}
# The top of the longest white run (over 40 pixels) on the column, from lines "r g b", MENU_Y0's first.
menu_column_top() {
  awk -v y0="$MENU_Y0" '{
      w = ($1 >= 245 && $2 >= 245 && $3 >= 245)
      if (w && !n) start = NR - 1 + y0
      n = w ? n + 1 : 0
      if (n > best) { best = n; top = start }
    }
    END { if (best > 40) print top }'
}
menu_top() {  # menu_top FILE [POINTS] -> the panel's top edge on the column in FILE (a screenshot)
  menu_column "${2:-}"
  convert "$1" -crop "1x$MENU_H+$MENU_X+$MENU_Y0" +repage -depth 8 rgb:- | od -An -v -tu1 -w3 | menu_column_top
}
# The same on the screen now, the column alone grabbed and its bytes read as they are (a look at the
# whole screen cost a grab and a convert reading all of it, for one column).
menu_top_now() {  # menu_top_now [POINTS]
  local file="$WORK/menu-column.png"
  menu_column "${1:-}"
  shot "$file" "$MENU_X" "$MENU_Y0" 1 "$MENU_H" || return 0
  ppm_box "$file" 0 1 0 0 || return 0
  od -An -v -tu1 -w3 -j "$PPM_HEAD" "$file" | menu_column_top
}
# The panel reaches more than 90 points above the bottom and has stopped rising (its top the same twice in
# a row): a press on an item still sliding up lands on the one below it.
menu_open() {
  local last=${MENU_TOP:-} up
  ptv up 90
  MENU_TOP=$(menu_top_now)
  [[ -n "$MENU_TOP" ]] && ((MENU_TOP < Y + HEIGHT - up)) && [[ "$MENU_TOP" == "$last" ]]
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

# ---- SHOW IN FOLDER: what one press must have done, by what answers on the walk's machine.
# - A file manager on the walk's session bus (the stand-in, start_file_manager_stand_in): it was asked
#   to show exactly the written file (ShowItems with that file's URI, once). A file manager's window
#   takes the focus as it opens: the walk gives it back to Solvane as a user does (focus_back_to_main)
#   and goes on.
# - None answers there, but the desktop opens folders with a file manager (xdg-open's program for
#   folders lists itself as one, such as pcmanfm): its window opens on the written file's folder (its
#   title names the folder); the walk gives the focus back to Solvane.
# - None answers there, and the program for folders is another kind (an image viewer such as gwenview
#   claims them too): whatever it shows is its own; the walk gives the focus back to Solvane once a
#   window of another program has come up, or at once if none comes.
# - None at all: the alert that no file manager can show the folder, closed with Return.
# Sets REVEAL_AFTER to what the keys that follow are pressed after.
# The URIs the stand-in was given, as paths (the program's encoding of a name need not be Python's).
file_manager_paths() {
  /usr/bin/python3 -c '
import sys, urllib.parse
for line in open(sys.argv[1], encoding="utf-8"):
    method, *uris = line.rstrip("\n").split("\t")
    print(method, *[urllib.parse.unquote(urllib.parse.urlsplit(u).path) if u.startswith("file://") else "NOT-A-FILE-URI:" + u
                    for u in uris], sep="\t")' "$FILE_MANAGER_CALLS"
}
file_manager_shown() {  # file_manager_shown FILE: one ShowItems call with FILE alone
  [[ -s "$FILE_MANAGER_CALLS" ]] || return 1
  [[ "$(file_manager_paths)" == "ShowItems"$'\t'"$1" ]]
}
# A window of another program than Solvane, named after FOLDER's last part: "ID" of the first.
folder_window() {  # folder_window FOLDER
  local w pid
  for w in $(xdotool search --onlyvisible --name "$(basename "$1")" 2> /dev/null); do
    pid=$(xdotool getwindowpid "$w" 2> /dev/null) || pid=""
    [[ "$pid" == "$solvane" ]] && continue
    FOLDER_WINDOW=$w
    return 0
  done
  return 1
}
folder_opener() { command -v xdg-mime > /dev/null && [[ -n "$(xdg-mime query default inode/directory 2> /dev/null)" ]]; }
# Whether the program for folders is a file manager: its desktop entry's categories say so.
folder_opener_is_file_manager() {
  local entry dir
  entry=$(xdg-mime query default inode/directory 2> /dev/null) || return 1
  local dirs=${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
  for dir in "${XDG_DATA_HOME:-$HOME/.local/share}" ${dirs//:/ }; do
    [[ -f "$dir/applications/$entry" ]] || continue
    grep -Eq '^Categories=(.*;)?FileManager(;|$)' "$dir/applications/$entry"
    return
  done
  return 1
}
# A visible window of another program than Solvane (its id into OTHER_WINDOW).
foreign_window() {
  local w pid
  for w in $(xdotool search --onlyvisible --name '' 2> /dev/null); do
    pid=$(xdotool getwindowpid "$w" 2> /dev/null) || continue
    [[ "$pid" == "$solvane" ]] && continue
    read -r _ _ fw fh < <(window_box "$w") || continue
    ((fw >= $(pt 100) && fh >= $(pt 50))) || continue
    OTHER_WINDOW=$w
    return 0
  done
  return 1
}
# Whether X Y lies in one of BOXES ("X Y WIDTH HEIGHT" a line).
covered_at() {  # covered_at X Y BOXES
  local bx by bw bh
  while read -r bx by bw bh; do
    [[ -n "$bx" ]] && (($1 >= bx && $1 < bx + bw && $2 >= by && $2 < by + bh)) && return 0
  done <<< "$3"
  return 1
}
# The focus back on Solvane's main window after another program's window took it, as a user gives it
# back: under a window manager by asking the manager to activate the window (as a task bar or Alt+Tab
# does; a click at FOCUS_X FOCUS_Y could land on the other window); on the bare server by a click on a
# place of FOCUS_Y's band that no other program's window covers (FOCUS_X first). Once: no retry.
focus_back_to_main() {
  if [[ -n "${WM:-}" ]]; then
    xdotool windowactivate "$MAIN" 2> /dev/null || true
    return 0
  fi
  local boxes="" w pid x y
  for w in $(xdotool search --onlyvisible --name '' 2> /dev/null); do
    pid=$(xdotool getwindowpid "$w" 2> /dev/null) || continue
    [[ "$pid" == "$solvane" ]] && continue
    boxes+="$(window_box "$w")"$'\n'
  done
  geometry
  # Along the band FOCUS_X FOCUS_Y lies on (a click there does nothing else), from its middle out.
  y=$FOCUS_Y
  for x in "$FOCUS_X" $((X + $(pt 40))) $((X + WIDTH - $(pt 40))); do
    covered_at "$x" "$y" "$boxes" && continue
    click "$x" "$y"
    return 0
  done
  echo "  every place tried on the main window is covered by another program's window"
  click "$FOCUS_X" "$FOCUS_Y"
}
show_in_folder_checked() {  # show_in_folder_checked WRITTEN-FILE (SHOW IN FOLDER just pressed once)
  local written=$1
  if [[ -n "$FILE_MANAGER_CALLS" ]]; then
    if check 20 "the file manager asked to show $written (one press of SHOW IN FOLDER)" file_manager_shown "$written"; then
      ok "SHOW IN FOLDER asked the file manager on the session bus to show the written file"
    else
      echo "  the file manager was asked: $(file_manager_paths | tr '\t\n' ' |')"
    fi
    focus_back_to_main
    REVEAL_AFTER="after EXPORT COMPLETE, the file manager asked and the focus given back"
  elif folder_opener && folder_opener_is_file_manager; then
    if check 20 "a window of the folder opener on $(dirname "$written") (one press of SHOW IN FOLDER)" \
      folder_window "$(dirname "$written")"; then
      save_step folder-opened
      ok "SHOW IN FOLDER opened the folder in $(xdg-mime query default inode/directory) (no file manager on the bus)"
    fi
    focus_back_to_main
    REVEAL_AFTER="after EXPORT COMPLETE, the folder opened and the focus given back"
  elif folder_opener; then
    # Not a file manager: what it shows is its own (a viewer of the folder's pictures, or nothing).
    # Its window, if one comes, takes the focus; the keys after go to Solvane only once it is given back.
    local claimant
    claimant=$(xdg-mime query default inode/directory)
    if wait_until 20 foreign_window; then
      save_step folder-claimant-opened
      ok "SHOW IN FOLDER opened the folder in $claimant, which claims folders but is no file manager"
    else
      ok "SHOW IN FOLDER: $claimant, which claims folders but is no file manager, showed no window"
    fi
    focus_back_to_main
    REVEAL_AFTER="after EXPORT COMPLETE, $claimant opened and the focus given back"
  else
    if check 20 "the alert that no file manager can show the folder (one press of SHOW IN FOLDER)" dialog_shown; then
      save_step no-file-manager-alert
      local alert=$DIALOG
      xdotool key Return
      check 10 "the alert to close on Return" dialog_closed "$alert" &&
        ok "SHOW IN FOLDER told that no file manager could show the folder"
    fi
    REVEAL_AFTER="after EXPORT COMPLETE and the alert, with no click"
  fi
}
