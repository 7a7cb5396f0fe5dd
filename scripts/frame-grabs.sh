#!/usr/bin/env bash
# The screen transitions of the real program grabbed frame by frame (tools/frame-grab) while real X11
# input drives it (xdotool), under a window manager or on the bare X server.
#   scripts/frame-grabs.sh [build-dir] [output-dir] [scale] [manager]   (scale 1: 1600 x 1000; 2: 2560 x 1440)
# manager: openbox (or wm), xfwm4 (its compositor off), xfwm4-compositor (on), or bare (none).
# Each transition leaves OUT/<n>-<name>/ with one PNG per different picture and index.tsv (times, rows
# changed, shares of near-white, near-black and bare-window pixels, the last what an unpainted window
# of ours shows; "m1" marks the picture after the action was sent):
#   1-open-to-photo     a photo handed over on the open screen
#   2-photo-to-gallery  two more handed over on the single image
#   3-preview-open      Space on the gallery's first cell (the quick preview grows out of it)
#   4-preview-close     Space again (it shrinks back)
#   5-preview-open-4x3, 6-preview-close-4x3   the same for the third photo (its preview reaches the
#                       gallery's export button)
#   7-gallery-to-photo  Delete on the second and third photos (the first is shown alone)
#   8-start-over        Ctrl+N answered with Start Over (back to the open screen)
# and OUT/summary.txt: for each transition the pictures with a large near-white, near-black or
# bare-window share that the screens before and after do not have (the artefacts to look at first),
# and the longest time such pictures stood on the screen in a row, for each kind ("longest bare 33
# ms, white 0 ms, black 0 ms").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/screen.sh
walk_args frame-grabs 2 "openbox xfwm4 xfwm4-compositor bare" "$@"
GRAB="$BUILD/tools/frame-grab/solvane-frame-grab"
SOLVANE="$BUILD/Ombrel/Solvane"
command -v xdotool > /dev/null || { echo "SKIP: xdotool is missing (scripts/deps.sh installs it)"; exit 77; }
[[ -x "$GRAB" && -x "$SOLVANE" ]] || { echo "FAIL: build solvane-frame-grab and Solvane first"; exit 1; }
prepare_run "$OUT"
# Everything started here runs ahead of the rest of a loaded machine when that is allowed: parallel
# builds would otherwise stretch the frames and starve the grabber.
start_screen "$S" "$([[ "$WM" != bare ]] && echo "$WM")" ahead
# What the measure ran beside: the machine's load as the grabs start.
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores), manager $WM, scale $S" > "$OUT/load.txt"

SAMPLES="$PWD/Ombrel/Resources/Samples"
mkdir -p "$WORK/photos" "$WORK/cwd"
P1="$WORK/photos/forest creek.jpg" P2="$WORK/photos/dandelions.jpg" P3="$WORK/photos/mountain path.jpg"
cp "$SAMPLES/forest-creek.jpg" "$P1"
cp "$SAMPLES/dandelions.jpg" "$P2"
cp "$SAMPLES/mountain-path.jpg" "$P3"

# The walks' waits, failure report and points-to-pixels.
source scripts/lib/walk.sh
geometry() { eval "$(xdotool getwindowgeometry --shell "$MAIN")"; }
width_at_least() { geometry; ((WIDTH >= $(pt "$1"))); }
width_below() { geometry; ((WIDTH < $(pt "$1"))); }
# The screen unchanged for 0.4 s: it has settled.
still() { "$GRAB" --wait-still 400 --seconds 3; }
n=0
# grab NAME SECONDS COMMAND...: the grabber runs, the command is sent (marked m1); the grabber stops
# once the screen has changed and stayed still for 1.5 s, or after SECONDS.
grab() {
  local name=$1 seconds=$2
  shift 2
  n=$((n + 1))
  local dir="$OUT/$n-$name" log="$WORK/grab-$n.log"
  # A grab every 10 ms at most: a picture standing 50 ms is seen four times or more, and the X server
  # (one thread, which the program measured needs too) is not kept busy copying the screen.
  "${UP[@]}" "$GRAB" "$dir" --seconds "$seconds" --until-still 1500 --interval 10 > "$log" 2>&1 &
  local pid=$!
  until grep -q grabbing "$log" 2> /dev/null; do sleep 0.02; done
  sleep 0.1
  kill -USR1 "$pid"
  "$@"
  wait "$pid" || true
  cp "$log" "$dir/grab.log" 2> /dev/null || true
  echo "$n-$name: $(sed -n 2p "$log")"
}

cd "$WORK/cwd"
# The window's frame changes with their times (solvane.log), to line up with the grabs' (grab.log).
export QT_LOGGING_RULES="solvane.window.frames.debug=true"
"${UP[@]}" "$SOLVANE" > "$OUT/solvane.log" 2>&1 &
solvane=$!
MAIN=$(timeout 30 xdotool search --sync --onlyvisible --pid "$solvane" | head -1) || fail "no window came up"
wait_for 20 "the open screen to settle" still
# Whether the window takes part in the managers' resize synchronisation (Qt's xcb platform offers it
# where the server has the SYNC extension): the protocol advertised and its counter.
xprop -id "$MAIN" WM_PROTOCOLS _NET_WM_SYNC_REQUEST_COUNTER >> "$OUT/load.txt" 2>&1 || true

hand_over() { "$SOLVANE" "$@" >> "$OUT/solvane.log" 2>&1; }
grab open-to-photo 20 hand_over "$P1"
wait_for 40 "the single image" width_at_least 600
wait_for 30 "the single image to settle" still

grab photo-to-gallery 20 hand_over "$P1" "$P2" "$P3"
wait_for 40 "the gallery" width_at_least 1000
wait_for 30 "the gallery to settle" still
geometry
GALLERY_W=$WIDTH

# The first cell: columns of 222 points 20 apart, centred, under the 36-point title bar.
geometry
W=$((WIDTH / S))
COLUMNS=$(((W - 20) / 242))
LEFT=$(((W - (COLUMNS * 222 + (COLUMNS + 1) * 20)) / 2 + 20))
CELL_X=$((X + (LEFT + 111) * S)) CELL_Y=$((Y + (36 + 20 + 78) * S))
xdotool mousemove "$CELL_X" "$CELL_Y"
sleep 0.2
xdotool click 1
sleep 0.5
preview_shown() { [[ -n "$(xdotool search --onlyvisible --pid "$solvane" 2> /dev/null | grep -vx "$MAIN")" ]]; }
preview_gone() { ! preview_shown; }
grab preview-open 3 xdotool key space
wait_for 10 "the quick preview" preview_shown
wait_for 30 "the quick preview to settle" still
grab preview-close 2 xdotool key space
wait_for 10 "the quick preview to close" preview_gone
wait_for 30 "the gallery to settle" still
# The third photo (4:3): its preview reaches down to the gallery's export button.
xdotool mousemove "$((CELL_X + 2 * 242 * S))" "$CELL_Y"
sleep 0.2
xdotool click 1
sleep 0.5
grab preview-open-4x3 3 xdotool key space
wait_for 10 "the quick preview" preview_shown
wait_for 30 "the quick preview to settle" still
grab preview-close-4x3 2 xdotool key space
wait_for 10 "the quick preview to close" preview_gone
wait_for 30 "the gallery to settle" still

# Gallery to one photo: the second and third cells selected and deleted.
xdotool mousemove "$((CELL_X + 242 * S))" "$CELL_Y"
sleep 0.2
xdotool click 1
sleep 0.3
xdotool mousemove "$((CELL_X + 2 * 242 * S))" "$CELL_Y"
sleep 0.2
xdotool keydown ctrl click 1 keyup ctrl
sleep 0.5
# Sends the keys, then answers the question they raise ("Delete 2 images?", "Start over?") with
# Return, its default button, once it shows (nothing when none comes within 5 s); ANSWER names other
# keys (the start-over question's default is Cancel: Shift+Tab goes to Start Over first).
keys_then_answer() {
  local answer=(${ANSWER:-Return})
  xdotool key "$@"
  local end=$((SECONDS + 5))
  until [[ -n "$(xdotool search --onlyvisible --pid "$solvane" 2> /dev/null | grep -vx "$MAIN")" ]]; do
    ((SECONDS < end)) || return 0
    sleep 0.05
  done
  sleep 0.3
  xdotool key "${answer[@]}"
}
grab gallery-to-photo 10 keys_then_answer Delete
# Narrower than the gallery was: no one width parts the two with and without a compositor's shadow
# margin (at 1x 960 and 1008 points without, 1016 and 1064 with).
narrower_than_gallery() { geometry; ((WIDTH < GALLERY_W)); }
wait_for 40 "the single image after deleting" narrower_than_gallery
wait_for 30 "the single image to settle" still

xdotool windowfocus "$MAIN" 2> /dev/null || true
ANSWER="shift+Tab Return" grab start-over 10 keys_then_answer ctrl+n
wait_for 20 "the open screen" width_below 600

# Pictures worth a look first: a near-white or near-black share well above the settled ends'; and the
# longest run of such pictures in a row, for each kind, by the time they stood on the screen.
{
  cat "$OUT/load.txt"
  for dir in "$OUT"/*/; do
    [[ -f "$dir/index.tsv" ]] || continue
    awk -v name="$(basename "$dir")" 'NR == 2 { w0 = $6; b0 = $7; e0 = $8 }
      NR > 1 { w[NR] = $6; b[NR] = $7; e[NR] = $8; shown[NR] = $3; row[NR] = $0; last = NR }
      function run(kind, i) {
        if (kind) { now[kind] += shown[i]; if (now[kind] > longest[kind]) longest[kind] = now[kind] }
      }
      END {
        printf "%s: %d pictures\n", name, last - 1
        split("white black bare", kinds, " ")
        for (i = 2; i <= last; i++) {
          flagged[1] = w[i] > w0 + 30 && w[i] > w[last] + 30
          flagged[2] = b[i] > b0 + 30 && b[i] > b[last] + 30
          flagged[3] = e[i] > e0 + 30 && e[i] > e[last] + 30
          if (flagged[1] || flagged[2] || flagged[3]) print "  " row[i]
          for (k = 1; k <= 3; k++) {
            if (flagged[k]) run(kinds[k], i)
            else now[kinds[k]] = 0
          }
        }
        printf "  longest bare %.0f ms, white %.0f ms, black %.0f ms\n", longest["bare"], longest["white"],
          longest["black"]
      }' "$dir/index.tsv"
  done
} > "$OUT/summary.txt"
cat "$OUT/summary.txt"
