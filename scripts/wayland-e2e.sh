#!/usr/bin/env bash
# Solvane as a Wayland client, walked by a user's hands: the real program under weston (its X11
# backend inside a private Xvfb, so that xdotool's pointer and keys reach it), Qt's Wayland platform.
#   scripts/wayland-e2e.sh [build-dir] [output-dir] [starts] [scale: 1 or 2, weston's output scale]
# The compositor alone places windows there, so the walk checks what the user sees: every screen
# whole on the screen (its controls included) wherever weston keeps it.
# The walk: a 1600 x 1200 photo opened from the command line (whole, with its two controls), its
# left edge dragged (that edge moves, the right one stays, the controls still whole); the split line
# dragged; the export menu opened and closed with Escape; three photos handed over (the gallery,
# whole); the quick preview opened over the gallery and closed with Escape; Save As and, from its
# ADVANCED SETTINGS…, Export Options over the main window, closed with Escape; Start Over asked and
# answered (the question over the main window, after Export Options); the open screen; About (closed
# by its close dot, the main window's buttons then without hover glyphs) and Feedback from its title
# menu, each over the main window, Feedback taking what is typed and closed with Escape; Quit.
# Where the program placed each window over the main window (the quick preview, Export Options, About,
# Feedback) is also checked from its log: within the main window where it fits (placed_over_main).
# Each press and key is given once: a press the program does not take fails the walk there.
# "starts" > 1 repeats only the first step (a photo opened from the command line, whole on the screen)
# that many times, each in a fresh program, and reports how many were whole.
# Windows are found by their pixels: weston's background is one flat magenta, which no window of ours
# paints (their shadows only darken it). Exit 77 (skipped) without Xvfb, weston or Qt's Wayland
# platform.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="$(cd "${1:-build}" && pwd)"
OUT="${2:-$BUILD/wayland-e2e}"
STARTS="${3:-1}"
S="${4:-1}"
for tool in Xvfb weston; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is missing (scripts/deps.sh installs it)"; exit 77; }
done
if ! compgen -G "/usr/lib/*/qt6/plugins/platforms/libqwayland-*.so" > /dev/null; then
  echo "SKIP: Qt's Wayland platform is missing (qt6-wayland; scripts/deps.sh installs it)"
  exit 77
fi
source scripts/lib/screen.sh
prepare_run "$OUT" xdotool xdpyinfo xwininfo import convert compare
SOLVANE="$BUILD/Ombrel/Solvane"
start_screen "$S"
start_weston "$S"
read -r SCREEN_W SCREEN_H < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')

# ---- Photos: a 1600 x 1200 one first (the size that grew off the screen), and two more.
SAMPLES="$PWD/Ombrel/Resources/Samples"
P1="$WORK/photos/forest creek.jpg" P2="$WORK/photos/dandelions.jpg" P3="$WORK/photos/mountain path.jpg"
mkdir -p "$WORK/photos" "$WORK/cwd"
# Darkened with a blue cast, so that the enhancement visibly mends it and the split line shows a change.
convert "$SAMPLES/forest-creek.jpg" -resize '1600x1200^' -gravity center -extent 1600x1200 \
  -evaluate multiply 0.5 -channel B -evaluate multiply 1.3 +channel -quality 92 "$P1"
cp "$SAMPLES/dandelions.jpg" "$P2"
cp "$SAMPLES/mountain-path.jpg" "$P3"

source scripts/lib/walk.sh
# The program as a Wayland client only: no X display to fall back on. Its scale is the output's, which
# the compositor tells it.
WAYLAND_ONLY=(env -u DISPLAY -u QT_SCALE_FACTOR QT_QPA_PLATFORM=wayland)
BUTTONS_AT=""  # "X Y WIDTH HEIGHT": the main window's buttons (see changed_box)

# The box of what is not background on a screenshot, "X Y WIDTH HEIGHT": the columns and rows with at
# least 40 such pixels (the pointer, drawn by the compositor, has fewer). Background is the magenta
# and the shadows over it: no green, red as much as blue.
box_of() {  # box_of FILE [X Y WIDTH HEIGHT: only within]
  local crop="${4:-$SCREEN_W}x${5:-$SCREEN_H}+${2:-0}+${3:-0}"
  local mask="$WORK/mask.png"
  # The larger of |red - blue| and green, over 3 %.
  convert "$1" -crop "$crop" +repage -channel RGB -separate \( -clone 0 -clone 2 -compose difference -composite \) \
    \( -clone 1 \) -delete 0-2 -compose lighten -composite -threshold 3% "$mask"
  local cols rows
  cols=$(convert "$mask" -scale "${4:-$SCREEN_W}x1!" -depth 16 txt:- | awk -F'[(),: ]+' -v n="${5:-$SCREEN_H}" \
    'NR > 1 && $3 * n / 65535 >= 40 { if (first == "") first = $1; last = $1 } END { if (first != "") print first, last }')
  rows=$(convert "$mask" -scale "1x${5:-$SCREEN_H}!" -depth 16 txt:- | awk -F'[(),: ]+' -v n="${4:-$SCREEN_W}" \
    'NR > 1 && $3 * n / 65535 >= 40 { if (first == "") first = $2; last = $2 } END { if (first != "") print first, last }')
  [[ -n "$cols" && -n "$rows" ]] || return 1
  echo $((${2:-0} + ${cols% *})) $((${3:-0} + ${rows% *})) $((${cols#* } - ${cols% *} + 1)) $((${rows#* } - ${rows% *} + 1))
}
# The main window's box is read once a look (a screenshot), and the pixel finders use it as it is.
geometry() { :; }
look() {
  shot "$WORK/now.png"
  local box
  box=$(box_of "$WORK/now.png") || box="0 0 0 0"
  read -r X Y WIDTH HEIGHT <<< "$box"
}
# Whole on the screen: a pixel of background at least on every side, and the window no smaller than
# MIN_W x MIN_H.
whole() {  # whole MIN_W MIN_H
  ((WIDTH >= $1 && HEIGHT >= $2 && X >= 1 && Y >= 1 && X + WIDTH <= SCREEN_W - 1 && Y + HEIGHT <= SCREEN_H - 1))
}
where() { echo "${WIDTH}x${HEIGHT} at ($X,$Y) on ${SCREEN_W}x${SCREEN_H}"; }
# The window at rest: the same box on two looks in a row.
steady() {
  local last="${X:-} ${Y:-} ${WIDTH:-} ${HEIGHT:-}"
  look
  [[ "$X $Y $WIDTH $HEIGHT" == "$last" ]] && ((WIDTH > 0))
}
# The single image at rest with its split line and its two controls (export, strength) at the bottom right.
single_image_ready() {
  steady || return 1
  LINE=$(line_x "$WORK/now.png")
  mapfile -t ctl < <(controls "$WORK/now.png")
  [[ -n "$LINE" ]] && ((${#ctl[@]} >= 2))
}
exited() { ! kill -0 "$solvane" 2> /dev/null; }
# placed_over_main NAME: where the program last placed the window NAME over the main window, from its
# log ("placed over the main window: NAME WxH at X,Y over WxH", points from the main window's top-left):
# no client learns where the compositor keeps a window, and weston 10 puts a popup at the offset asked,
# moving it for nothing (Qt's requests to slide or flip it back onto the screen are ignored). Across and
# down, a window that fits in the main window lies within it; one wider is centred across; one taller
# starts at the main window's top, which the compositor keeps on the screen (centred, Feedback over the
# open screen at the screen's top stood 40 points above the screen, its title bar and close dot lost).
placed_over_main() {
  local line w h x y mw mh
  line=$(grep -a -- "placed over the main window: $1 " "$(program_log)" | tail -1)
  if [[ ! "$line" =~ ([0-9]+)x([0-9]+)\ at\ (-?[0-9]+),(-?[0-9]+)\ over\ ([0-9]+)x([0-9]+) ]]; then
    echo "FAIL: the program logged no place for $1 over the main window"
    failures=$((failures + 1))
    return
  fi
  read -r w h x y mw mh <<< "${BASH_REMATCH[*]:1}"
  local across down
  if ((w <= mw)); then ((x >= 0 && x + w <= mw)) && across=1; else ((2 * x - (mw - w) <= 1 && (mw - w) - 2 * x <= 1)) && across=1; fi
  if ((h <= mh)); then ((y >= 0 && y + h <= mh)) && down=1; else ((y == 0)) && down=1; fi
  if [[ -n "${across:-}" && -n "${down:-}" ]]; then
    ok "$1 placed over the main window by the program: ${w}x${h} at ($x,$y) of ${mw}x${mh} points"
  else
    echo "FAIL: $1 placed ${w}x${h} at ($x,$y) of the main window's ${mw}x${mh} points: beyond it where it fits," \
      "or not centred across (wider) or not at its top (taller)"
    failures=$((failures + 1))
  fi
}
# The compositor draws the pointer into the screen: it rests in the screen's far corner, over the
# background, whenever the walk looks for lines and controls.
rest_pointer() { xdotool mousemove $((SCREEN_W - 1)) $((SCREEN_H - 1)); }
start_program() {  # start_program LOG PHOTO...
  local log=$1
  shift
  (cd "$WORK/cwd" && exec "${WAYLAND_ONLY[@]}" "$SOLVANE" "$@" > "$log" 2>&1) &
  solvane=$!
}
quit_program() {
  xdotool key ctrl+q
  wait_for 15 "the program to end after Quit" exited
  wait "$solvane" || fail "the program ended with status $?"
  solvane=""
}

# ---- Only the first step, in fresh programs: how many starts show the whole window.
if ((STARTS > 1)); then
  whole_starts=0
  for i in $(seq "$STARTS"); do
    start_program "$OUT/solvane-$i.log" "$P1"
    X="" LINE=""
    wait_for 40 "start $i: the photo with its split line and controls at rest" single_image_ready
    shot "$OUT/start-$i.png"
    if whole 600 400; then
      whole_starts=$((whole_starts + 1))
      echo "start $i: whole, $(where)"
    else
      echo "start $i: CUT, $(where)"
    fi
    # Ended from outside: quitting with a photo open asks first, which is not what this counts.
    kill "$solvane"
    wait "$solvane" || true
    solvane=""
  done
  echo "$whole_starts of $STARTS starts showed the whole window"
  ((whole_starts == STARTS))
  exit
fi

# ---- 1. A photo from the command line: the single image, whole on the screen, with its controls.
start_program "$OUT/solvane.log" "$P1"
X="" LINE=""
wait_for 40 "the photo with its split line and controls at rest" single_image_ready
save_step single-image
whole 600 400 || fail "the single image is not whole on the screen: $(where)"
ok "the photo opened from the command line is whole on the screen: $(where), split line at x=$LINE"
# The window takes the keyboard with a press on the photo, away from the line and the controls.
click $((LINE > X + WIDTH / 2 ? X + WIDTH / 4 : X + WIDTH * 3 / 4)) $((Y + HEIGHT / 3))
rest_pointer

# ---- 2. Its left edge dragged 80 points inward: that edge follows, the right one stays (the photo's
# shape kept: the height follows), and the window is still whole.
START_X=$X START_RIGHT=$((X + WIDTH)) START_W=$WIDTH START_H=$HEIGHT
# Held a moment where it ends, as a hand does: a size the compositor offers and the program takes
# after the release is no longer part of the resize (weston then keeps the top-left corner).
xdotool mousemove $((X + 2)) $((Y + HEIGHT / 2))
sleep 0.15
xdotool mousedown 1
for i in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((X + 2 + $(pt 80) * i / 10)) $((Y + HEIGHT / 2))
  sleep 0.03
done
sleep 1
xdotool mouseup 1
rest_pointer
X=""
resized() { steady && ((X > START_X + $(pt 40) && HEIGHT < START_H)); }
wait_for 10 "the left edge to follow the drag (from x=$START_X)" resized
X="" LINE=""
wait_for 20 "the photo at its new size with its split line and controls" single_image_ready
save_step left-edge-dragged
whole 600 400 || fail "the window is not whole after the edge drag: $(where)"
ok "the left edge followed the drag: ${START_W}x${START_H} -> ${WIDTH}x${HEIGHT}, left edge $START_X -> $X"
if ((X + WIDTH >= START_RIGHT - 2 && X + WIDTH <= START_RIGHT + 2)); then
  ok "the right edge stayed at $START_RIGHT"
else
  echo "FAIL: the right edge moved with the left one's drag: $START_RIGHT -> $((X + WIDTH))"
  failures=$((failures + 1))
fi

# ---- 3. The split line follows the pointer: pressed on the line, dragged 150 points right.
from=$LINE
cp "$WORK/now.png" "$WORK/split-before-drag.png"
drag "$from" $((Y + HEIGHT / 2)) $((from + $(pt 150))) $((Y + HEIGHT / 2))
rest_pointer
wait_for 5 "the split line to move from $from to $((from + $(pt 150)))" line_near $((from + $(pt 150)))
save_step split-line-dragged
ok "the split line was dragged from x=$from to x=$LINE"

# ---- 4. The export menu: opened by one press on the export pill, closed by Escape.
look
mapfile -t ctl < <(controls "$WORK/now.png")
((${#ctl[@]} >= 2)) || fail "the export and strength buttons were not found at the bottom right"
click "${ctl[0]}" $((Y + HEIGHT - $(pt 33)))
MENU_TOP=""
wait_for 5 "the export menu to open" menu_open
save_step export-menu
ok "the export menu opened with its first item at y=$MENU_TOP"
xdotool key Escape
menu_closed() {
  look
  local top
  top=$(menu_top "$WORK/now.png")
  [[ -z "$top" ]] || ((top >= Y + HEIGHT - $(pt 90)))
}
wait_for 5 "the export menu to close on Escape" menu_closed
ok "Escape closed the export menu"

# ---- 5. Three photos handed over: the gallery, whole on the screen, its export button ready.
(cd "$WORK/cwd" && "${WAYLAND_ONLY[@]}" "$SOLVANE" "$P1" "$P2" "$P3") >> "$OUT/solvane.log" 2>&1 || fail "the second invocation did not hand over"
gallery_ready() { steady && ((WIDTH >= $(pt 900))) && gallery_export_shown; }
X=""
wait_for 40 "the gallery of three photos with its export button" gallery_ready
save_step gallery
whole 900 400 || fail "the gallery is not whole on the screen: $(where)"
ok "three photos in the gallery, whole on the screen: $(where)"

# ---- 6. The quick preview of the first cell: it opens over the gallery (its middle near the gallery's,
# within the screen), and Escape closes it.
GX=$X GY=$Y GW=$WIDTH GH=$HEIGHT BUTTONS_AT="$X $Y $(pt 90) $(pt 36)"
cp "$WORK/now.png" "$WORK/gallery.png"
CELLS=$(cell_centres "$WORK/gallery.png")
read -r CELL_X CELL_Y < <(head -1 <<< "$CELLS")
[[ -n "${CELL_X:-}" ]] || fail "no cell found in the gallery"
click "$CELL_X" "$CELL_Y"
rest_pointer
# The cell drawn selected is the picture the preview is told from: changed from the gallery, and at rest
# (the same 0.3 s later). The gallery's picture stays until then: taken while the screen still changed
# (the selection being drawn, the pointer going to rest), it would show the change and hide it for good.
cell_selected() {
  shot "$WORK/now.png"
  local diff
  diff=$(compare -metric AE -fuzz 6% "$WORK/gallery.png" "$WORK/now.png" null: 2>&1 || true)
  ((${diff%% *} > 0)) || return 1
  sleep 0.3
  shot "$WORK/settled.png"
  diff=$(compare -metric AE -fuzz 6% "$WORK/settled.png" "$WORK/now.png" null: 2>&1 || true)
  ((${diff%% *} == 0)) && cp "$WORK/settled.png" "$WORK/gallery.png"
}
wait_for 5 "the cell to be drawn selected" cell_selected
xdotool key space
# changed_box VAR MIN_W MIN_H [PICTURE]: the box of what changed against PICTURE (the gallery's by
# default), into VAR; true once it is at least MIN_W x MIN_H and the same as at the check before (it
# has stopped moving). The main window's buttons (the box BUTTONS_AT) count for no change: a window
# opened over it that takes the keyboard greys them, as under a window manager.
changed_box() {
  local -n box=$1
  local last="${box:-}"
  shot "$WORK/now.png"
  # Compared with the buttons as they were (the picture taken stays as it is, for what follows).
  local seen="$WORK/now.png"
  if [[ -n "$BUTTONS_AT" ]]; then
    local bx by bw bh
    read -r bx by bw bh <<< "$BUTTONS_AT"
    seen="$WORK/now-buttons-kept.png"
    convert "$WORK/now.png" \( "${4:-$WORK/gallery.png}" -crop "${bw}x$bh+$bx+$by" +repage \) \
      -geometry "+$bx+$by" -composite "$seen"
  fi
  compare -fuzz 6% "${4:-$WORK/gallery.png}" "$seen" -compose src -highlight-color white -lowlight-color \
    'rgb(255,0,255)' "$WORK/changed.png" 2> /dev/null || true
  box=$(box_of "$WORK/changed.png") || return 1
  local w h
  read -r _ _ w h <<< "$box"
  ((w >= $2 && h >= $3)) && [[ "$box" == "$last" ]]
}
# What changed against the gallery: the preview's box.
preview_shown() { changed_box PREVIEW $((GW / 2)) $((GH / 3)); }
PREVIEW=""
wait_for 10 "the quick preview to open (Space on the selected cell)" preview_shown
save_step quick-preview
read -r PX PY PW PH <<< "$PREVIEW"
over() {  # over: the preview's middle within a tenth of the gallery's, and the preview on the screen
  local dx=$((PX + PW / 2 - GX - GW / 2)) dy=$((PY + PH / 2 - GY - GH / 2))
  ((dx * dx * 100 <= GW * GW && dy * dy * 100 <= GH * GH && PX >= 0 && PY >= 0 &&
    PX + PW <= SCREEN_W && PY + PH <= SCREEN_H))
}
# inside: within the gallery, below its 36-point title bar and above the band of its export button
# (28 points high, 10 above the window's bottom edge): never over the bar, never beside the button.
inside() { ((PX >= GX && PX + PW <= GX + GW && PY >= GY + 36 * S && PY + PH <= GY + GH - 38 * S)); }
over || fail "the quick preview (${PW}x${PH} at ($PX,$PY)) is not over the gallery (${GW}x${GH} at ($GX,$GY))"
inside || fail "the quick preview (${PW}x${PH} at ($PX,$PY)) is not between the gallery's title bar and its export button (${GW}x${GH} at ($GX,$GY))"
ok "the quick preview opened over the gallery, between its title bar and its export button: ${PW}x${PH} at ($PX,$PY)"
placed_over_main "quick preview"
xdotool key Escape
# back_to PICTURE WIDTH HEIGHT: the screen shows the picture again (what differs is under a twentieth
# of the WIDTH x HEIGHT window it was taken of).
back_to() {
  shot "$WORK/now.png"
  local diff
  diff=$(compare -metric AE -fuzz 6% "$1" "$WORK/now.png" null: 2>&1 || true)
  ((${diff%% *} < $2 * $3 / 20))
}
# centred_over "X Y W H" "X Y W H": the first box's middle within a tenth of the second's, across and
# down, and the first box on the screen.
centred_over() {
  local x y w h ox oy ow oh
  read -r x y w h <<< "$1"
  read -r ox oy ow oh <<< "$2"
  local dx=$((x + w / 2 - ox - ow / 2)) dy=$((y + h / 2 - oy - oh / 2))
  ((dx * dx * 100 <= ow * ow && dy * dy * 100 <= oh * oh && x >= 0 && y >= 0 && x + w <= SCREEN_W &&
    y + h <= SCREEN_H))
}
# opened_over_main WHAT "X Y W H" "X Y W H": the check (counted, not fatal) that WHAT, the first box,
# opened centred over the main window, the second.
opened_over_main() {
  local x y w h mx my mw mh
  read -r x y w h <<< "$2"
  read -r mx my mw mh <<< "$3"
  if centred_over "$2" "$3"; then
    ok "$1 opened over the main window: ${w}x${h} at ($x,$y), the main window ${mw}x${mh} at ($mx,$my)"
  else
    echo "FAIL: $1 (${w}x${h} at ($x,$y)) is not over the main window (${mw}x${mh} at ($mx,$my))"
    failures=$((failures + 1))
  fi
}
wait_for 10 "the quick preview to close on Escape" back_to "$WORK/gallery.png" "$GW" "$GH"
ok "Escape closed the quick preview"

# ==== The quit question under Wayland (begin) ====
# Ctrl+Q asks over the gallery; Escape answers Cancel and the gallery stays (scripts/lib/keys-walk.sh).
# The question's picture is kept (quit-question.png) with its buttons' titles whole.
source scripts/lib/keys-walk.sh
wl_question_shown() { changed_box WL_QUESTION "$(pt 200)" "$(pt 80)"; }
wl_question_gone() { back_to "$WORK/gallery.png" "$GW" "$GH"; }
WL_QUESTION=""
keys_quit_question wl_question_shown wl_question_gone
read -r QX QY QW QH <<< "$WL_QUESTION"
convert "$OUT/$(printf %02d $step)-quit-question.png" -crop "${QW}x${QH}+$QX+$QY" +repage "$OUT/quit-question.png"
# Save As (Ctrl+Shift+S): the export's folder dialog comes over the main window, its middle within a
# tenth of the gallery's.
before=$(log_count "exportPhotos: to disk")
WL_QUESTION=""
xdotool key ctrl+shift+s
wait_for 10 "the export dialog after Ctrl+Shift+S" wl_question_shown
save_step save-as-dialog
log_grew 5 "Ctrl+Shift+S to start the export to disk" "$before" "exportPhotos: to disk"
read -r QX QY QW QH <<< "$WL_QUESTION"
qdx=$((QX + QW / 2 - GX - GW / 2)) qdy=$((QY + QH / 2 - GY - GH / 2))
if ((qdx * qdx * 100 <= GW * GW && qdy * qdy * 100 <= GH * GH)); then
  ok "the export dialog came over the main window: ${QW}x${QH} at ($QX,$QY)"
else
  echo "FAIL: the export dialog (${QW}x${QH} at ($QX,$QY)) is not over the main window (${GW}x${GH} at ($GX,$GY))"
  failures=$((failures + 1))
fi
# ADVANCED SETTINGS… (170 x 28 points at the bottom right of the options card, which spans the dialog
# inside its 9-point margin; its content a column at most 680 points wide, centred, 16 points in from
# the card's sides) opens Export Options, over the main window as the dialog was: the walk then goes
# on with Start Over, whose question must still come once Export Options has closed.
CARD_W=$((QW * 100 / SCALE100 - 18))
COLUMN_X=$(((CARD_W - 680) / 2 > 16 ? (CARD_W - 680) / 2 : 16))
COLUMN_W=$((CARD_W - 32 < 680 ? CARD_W - 32 : 680))
click $((QX + $(pt $((9 + COLUMN_X + COLUMN_W - 85))))) $((QY + QH - $(pt $((9 + 30)))))
rest_pointer
OPTIONS=""
options_shown() { changed_box OPTIONS "$(pt 600)" "$(pt 400)"; }
wait_for 15 "Export Options after ADVANCED SETTINGS… (one press)" options_shown
save_step export-options
opened_over_main "Export Options" "$OPTIONS" "$GX $GY $GW $GH"
placed_over_main "Export Options"
xdotool key Escape
wait_for 10 "Export Options to close on Escape" wl_question_gone
ok "Escape closed Export Options"

# ==== The quit question under Wayland (end) ====

# ---- 7. Start Over: asked over the main window, answered with Start Over; the open screen, whole.
xdotool key ctrl+n
question_shown() {
  look
  local last="${QUESTION:-}"
  compare -fuzz 6% "$WORK/gallery.png" "$WORK/now.png" -compose src -highlight-color white -lowlight-color \
    'rgb(255,0,255)' "$WORK/changed.png" 2> /dev/null || true
  QUESTION=$(box_of "$WORK/changed.png") || return 1
  local w h
  read -r _ _ w h <<< "$QUESTION"
  ((w >= $(pt 200) && h >= $(pt 80))) && [[ "$QUESTION" == "$last" ]]
}
QUESTION=""
wait_for 10 "the Start Over question" question_shown
save_step start-over-question
read -r QX QY QW QH <<< "$QUESTION"
PX=$QX PY=$QY PW=$QW PH=$QH
# The question's middle: in the gallery's, across; and on the screen.
qdx=$((QX + QW / 2 - GX - GW / 2))
((qdx * qdx * 100 <= GW * GW && QX >= 0 && QY >= 0 && QX + QW <= SCREEN_W && QY + QH <= SCREEN_H)) ||
  fail "the Start Over question (${QW}x${QH} at ($QX,$QY)) is not over the main window (${GW}x${GH} at ($GX,$GY))"
ok "the Start Over question came over the main window: ${QW}x${QH} at ($QX,$QY)"
# Cancel is its default button: Shift+Tab goes to Start Over, Return presses it.
xdotool key shift+Tab Return
open_screen() { steady && ((WIDTH > 0 && WIDTH < $(pt 600))); }
X=""
wait_for 20 "the open screen after Start Over" open_screen
save_step open-screen
whole 200 200 || fail "the open screen is not whole on the screen: $(where)"
ok "Start Over: the open screen, whole: $(where)"

# ---- 7b. About, from the title menu: over the main window, as every window the program opens (a window
# of its own went wherever the compositor put it, the far right of the screen). The menu's first item
# after its first separator: four steps down (Open Photos, Close Window, Automatic Corrections; the two
# disabled on the open screen are passed over).
# The open screen's buttons lie inside its dark frame.
OX=$X OY=$Y OW=$WIDTH OH=$HEIGHT BUTTONS_AT="$((X + $(pt 30))) $((Y + $(pt 28))) $(pt 70) $(pt 24)"
cp "$WORK/now.png" "$WORK/open.png"
click $((OX + OW / 2)) $((OY + $(pt 38)))
changed_from_open() { changed_box "$1" "$2" "$3" "$WORK/open.png"; }  # as changed_box, against the open screen
MENU=""
wait_for 10 "the title menu (a press on the title)" changed_from_open MENU "$(pt 150)" "$(pt 150)"
save_step title-menu
xdotool key Down Down Down Down Return
ABOUT=""
about_shown() { changed_from_open ABOUT "$(pt 150)" "$(pt 150)" && [[ "$ABOUT" != "$MENU" ]]; }
wait_for 10 "the About window (About Solvane in the title menu)" about_shown
save_step about
read -r AX AY AW AH <<< "$ABOUT"
# What changed lies on the main window (the About window is smaller than the open screen).
((AX >= OX && AY >= OY && AX + AW <= OX + OW && AY + AH <= OY + OH)) ||
  fail "the About window (what changed: ${AW}x${AH} at ($AX,$AY)) is not over the main window (${OW}x${OH} at ($OX,$OY))"
ok "the About window opened over the main window: ${AW}x${AH} at ($AX,$AY) within ${OW}x${OH} at ($OX,$OY)"
placed_over_main SOLVANE
# Its close dot closes it: 19 points right of and 10 below the top-left of what changed (the window's
# top rows are of the open screen's grey).
click $((AX + $(pt 19))) $((AY + $(pt 10)))
# The pointer then goes on within the main window, to its lower middle, away from its buttons.
xdotool mousemove $((OX + OW / 2)) $((OY + OH * 3 / 4))
wait_for 10 "the About window to close by its close dot" back_to "$WORK/open.png" "$OW" "$OH"
ok "its close dot closed the About window"
# The close dot lay near the main window's own buttons: with the pointer gone from them, they show
# no hover glyph (a hover left behind lit them until the pointer passed over them again). The corner
# of the main window that holds them is as it was before About opened, to a pixel.
buttons_at_rest() {
  shot "$WORK/now.png"
  local crop="$(pt 110)x$(pt 60)+$OX+$OY" diff
  convert "$WORK/open.png" -crop "$crop" +repage "$WORK/buttons-before.png"
  convert "$WORK/now.png" -crop "$crop" +repage "$WORK/buttons-now.png"
  diff=$(compare -metric AE -fuzz 6% "$WORK/buttons-before.png" "$WORK/buttons-now.png" null: 2>&1 || true)
  ((${diff%% *} == 0))
}
check 5 "the main window's buttons without hover glyphs after About closed over them" buttons_at_rest &&
  ok "the main window's buttons show no hover after About closed over them"
save_step about-closed
rest_pointer

# ---- 7c. Send Feedback…, from the title menu's Help submenu (eight steps down: the four above About,
# About and the three after it; Right opens it on its first item, one step down is Send Feedback…).
# The window is larger than the open screen: its middle within a tenth of the main window's (across
# and down) and whole on the screen; a window of its own went half off the main window's left.
click $((OX + OW / 2)) $((OY + $(pt 38)))
MENU=""
wait_for 10 "the title menu (a press on the title)" changed_from_open MENU "$(pt 150)" "$(pt 150)"
# Keys as a hand gives them: each held a tenth of a second, the next once the menu has answered (its
# highlight moved). weston 10 takes a popup's grab only with the serial of the last key event it sent,
# release included, while Qt asks with the press's: a submenu that Right opens after the program has
# read Right's release is dismissed at once. Eight Downs and Right sent in one burst reached a loaded
# program together, and Help's submenu opened and was closed by weston in the same moment.
menu_key() {  # menu_key KEY: pressed once; the screen seen to change before the walk goes on
  shot "$WORK/menu-before.ppm"
  # xdotool holds a key half its delay (one process: a loaded machine does not stretch the hold).
  xdotool key --delay 200 "$1"
  menu_answered() {
    shot "$WORK/now.png"
    local diff
    diff=$(compare -metric AE "$WORK/menu-before.ppm" "$WORK/now.png" null: 2>&1 || true)
    ((${diff%% *} > 0))
  }
  wait_for 5 "the title menu to answer $1" menu_answered
}
for _ in 1 2 3 4 5 6 7 8; do menu_key Down; done
# The submenu is a popup of its own, and the compositor gives it the keyboard only once it is mapped: a
# key before that goes to the title menu (Down then Return chose the item after Help). A user sees it
# open before pressing on; so does the walk (what changed then reaches past the title menu).
xdotool key --delay 200 Right
SUBMENU=""
submenu_shown() { changed_from_open SUBMENU "$(pt 150)" "$(pt 150)" && [[ "$SUBMENU" != "$MENU" ]]; }
wait_for 10 "the Help submenu (Right on Help)" submenu_shown
xdotool key Down Return
FEEDBACK=""
feedback_shown() { changed_from_open FEEDBACK "$(pt 450)" "$(pt 450)"; }
wait_for 10 "the Feedback window (Send Feedback… in the title menu's Help)" feedback_shown
save_step feedback
opened_over_main "the Feedback window" "$FEEDBACK" "$OX $OY $OW $OH"
placed_over_main Feedback
# It takes the keyboard as it opens, as a window a window manager shows does: its first field, the
# name, takes what is typed (the compositor gives a popup no keyboard, and the letters went nowhere).
# The name field lies in the window's upper half: the letters (and the hint they replace) change
# more than a hundred of its pixels there, more than the field's blinking caret alone does.
read -r FX FY FW FH <<< "$FEEDBACK"
cp "$WORK/now.png" "$WORK/feedback.png"
xdotool type --delay 120 abc
upper_half_changed() {  # upper_half_changed PICTURE: pixels of the Feedback window's upper half changed
  convert "$1" -crop "${FW}x$((FH / 2))+$FX+$FY" +repage "$WORK/half.png"
  compare -metric AE -fuzz 6% "$WORK/feedback-half.png" "$WORK/half.png" null: 2>&1 || true
}
convert "$WORK/feedback.png" -crop "${FW}x$((FH / 2))+$FX+$FY" +repage "$WORK/feedback-half.png"
typed_shown() {
  shot "$WORK/now.png"
  local changed
  changed=$(upper_half_changed "$WORK/now.png")
  ((${changed%% *} > 100))
}
wait_for 5 "the letters typed into the Feedback window's name field" typed_shown
save_step feedback-typed
ok "the Feedback window took the keyboard: $(upper_half_changed "$WORK/now.png") pixels of its upper half changed by typing"
xdotool key Escape
wait_for 10 "the Feedback window to close on Escape" back_to "$WORK/open.png" "$OW" "$OH"
ok "Escape closed the Feedback window"

# ---- 8. Quit.
quit_program
ok "quit"
echo "wayland e2e done in $((SECONDS - START)) s with $failures failed check(s); screenshots in $OUT"
((failures == 0))
