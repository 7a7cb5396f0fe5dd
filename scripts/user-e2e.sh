#!/usr/bin/env bash
# Solvane as a user drives it, end to end: the real program on its own Xvfb screen, walked with real
# X11 pointer and key events (xdotool), checked by the screen's pixels and by the files it writes.
#   scripts/user-e2e.sh [--openbox | --xfwm4 | --xfwm4-compositor] [--file-manager] [--save-as-names]
#                       [--forty-photos] [build-dir] [output-dir] [scale]
#   (scale 1: 1600 x 1000; 1.5: 2400 x 1500; 1.75: 2800 x 1750; 2: 2560 x 1440)
# --openbox, --xfwm4: under a window manager (openbox, or Xfce's xfwm4, started on the walk's screen
# before the program; --xfwm4-compositor with its compositor on), as users run it; without either, on
# the bare X server.
# The program runs on a session bus of the walk's own. --file-manager: a file manager answers there
# (a stand-in that records what it is asked, scripts/lib/file-manager-stand-in.py), as on a desktop;
# without it none does, as on a bare machine.
# Two parts of the walk check what no window manager, scale or file manager changes, and cost minutes
# each: the suite runs each in one of its walks only. --save-as-names: the five names typed into Save
# As (the type and depth each writes, the odd ".png" and "trail."); --forty-photos: forty photos at
# once (the gallery's progress, a batch export cancelled). Every other part runs in every walk: the
# presses, keys, focus, rings and layout that the manager, the scale or the locale can change.
# The walk: a photo opened from the command line; the split line dragged (its pixels must follow); the
# strength slider dragged (the picture must change); the photo exported through the save dialog into a
# chosen subfolder (the file must be there at full size); three photos handed over (the gallery); the
# three exported into a chosen folder, and again, answering the "already exists" question once with
# "Apply to all"; a fourth photo handed over and the second of four deleted in the gallery (three cells
# must show, and an export must write exactly those three); forty photos handed over (the gallery's
# count of those being enhanced down to none) and their batch export cancelled once (the end view's
# count and folder, and the files whole); the gallery shrunk below its opening size by an edge drag;
# Start Over; the title menu opened on the open screen; Quit. Also: ".png" and
# "trail." typed in the save dialog (each a file of its type); SHOW IN FOLDER after an export started
# from Export Options (the file manager asked to show the written file, or without one the alert); a
# JPEG cut off halfway handed to the gallery (refused: no cell, the count unchanged); each export of
# the single photo after the first started by DONE, the export pill 2.0 s later and SAVE TO DISK;
# Escape closing the strength slider, then in the gallery the quick preview (Space, Escape), and in
# the preview its slider first and the preview with a second Escape; Ctrl+O and Ctrl+N reaching the
# main window with no click after the quick preview and after an export's end and its alert closed.
# Every control and key is pressed once: one not taken fails the walk (nothing is pressed again, and
# the walk never gives a window the focus itself).
# Every wait is on a condition (a window, a file, pixels) with a limit; the limits are generous, so
# that a loaded machine (parallel builds) passes too, and cost nothing when it is quick. The
# screenshots of each step and the program's output are left in the output folder. Exit 77 (skipped)
# without Xvfb (or openbox, when asked for).
set -euo pipefail
cd "$(dirname "$0")/.."
WM="" FILE_MANAGER="" SAVE_AS_NAMES="" FORTY_PHOTOS=""
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --openbox) WM=openbox ;;
    --xfwm4) WM=xfwm4 ;;
    --xfwm4-compositor) WM=xfwm4-compositor ;;
    --file-manager) FILE_MANAGER=1 ;;
    --save-as-names) SAVE_AS_NAMES=1 ;;
    --forty-photos) FORTY_PHOTOS=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
BUILD="$(cd "${1:-build}" && pwd)"
OUT="${2:-$BUILD/user-e2e}"
S="${3:-1}"
if ! command -v Xvfb > /dev/null; then
  echo "SKIP: Xvfb is missing (scripts/deps.sh installs it)"
  exit 77
fi
if [[ -n "$WM" ]] && ! command -v "${WM%-compositor}" > /dev/null; then
  echo "SKIP: ${WM%-compositor} is missing (scripts/deps.sh installs it)"
  exit 77
fi
source scripts/lib/screen.sh
prepare_run "$OUT" xdotool xprop xwininfo import convert compare identify file
# SOLVANE_WALK_LOCALE: the user's locale the program runs under (app.UserEndToEndXfwm1.5x is a German user's,
# de_DE.UTF-8), which must be generated (scripts/deps.sh), else the walk would pass in C. The walk's own tools
# read and print numbers as in C (awk would print "968,5", which is no arithmetic).
if [[ -n "${SOLVANE_WALK_LOCALE:-}" ]]; then
  if ! locale -a 2> /dev/null | grep -qix "${SOLVANE_WALK_LOCALE/.UTF-8/.utf8}"; then
    echo "FAIL: the locale $SOLVANE_WALK_LOCALE is not generated (scripts/deps.sh generates it)"
    exit 1
  fi
  export LANG=$SOLVANE_WALK_LOCALE
  unset LC_ALL
fi
export LC_NUMERIC=C
SOLVANE="$WORK/solvane"
printf '#!/bin/sh\nexec env LC_NUMERIC= "%s" "$@"\n' "$BUILD/Ombrel/Solvane" > "$SOLVANE"
chmod +x "$SOLVANE"
# ---- The screen, under the window manager when asked for; the session bus, with a file manager when asked for.
start_screen "$S" "$WM"
start_session_bus
[[ -z "$FILE_MANAGER" ]] || start_file_manager_stand_in

# ---- Photos, folders.
SAMPLES="$PWD/Ombrel/Resources/Samples"
P1="$WORK/photos/forest creek.jpg" P2="$WORK/photos/dandelions.jpg" P3="$WORK/photos/mountain path.jpg"
mkdir -p "$WORK/photos" "$WORK/exports/single/chosen" "$WORK/exports/batch"
# The first photo is spoilt on purpose (a stop darker, with a blue cast): the enhancement leaves a good
# photo nearly as it is, so only a photo it visibly mends lets the split line and the strength show a change.
convert "$SAMPLES/forest-creek.jpg" -evaluate multiply 0.5 -channel B -evaluate multiply 1.3 +channel \
  -quality 92 "$P1"
cp "$SAMPLES/dandelions.jpg" "$P2"
cp "$SAMPLES/mountain-path.jpg" "$P3"
# A returning user whose last batch preset was "JPEG Long Edge 2048": Export Options opens on it, and the
# export it runs below must write that preset's quality (a real, 0.9, in its file).
mkdir -p "$SOLVANE_HOME/config/Solvane"
cat > "$SOLVANE_HOME/config/Solvane/com.solvane.Solvane.plist" << 'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>QVLastPresetSelectedUUIDKey</key>
	<string>5C0A7E1D-2B6F-4C3A-9E8D-1F4B2A6C7D02</string>
</dict>
</plist>
PLIST

CHECKOUT=$PWD
touch "$WORK/started"
source scripts/lib/walk.sh
source scripts/lib/keys-walk.sh
source scripts/lib/batch-walk.sh
geometry() {  # X Y WIDTH HEIGHT of the main window's content (its shadow left out)
  X="" Y="" WIDTH="" HEIGHT=""
  content_box_vars "$MAIN" || return 1
  X=$BOX_X Y=$BOX_Y WIDTH=$BOX_W HEIGHT=$BOX_H
}
# Windows of the program other than the main one (dialogs, alerts), one id a line.
# (At least 200 x 80 points: a tooltip or a menu's shadow is no dialog.)
other_windows() {
  local w wide high
  ptv wide 200
  ptv high 80
  for w in $(xdotool search --onlyvisible --pid "$solvane" 2> /dev/null); do
    [[ "$w" != "$MAIN" ]] && window_box_vars "$w" || continue
    W_WIDTH=$BOX_W W_HEIGHT=$BOX_H
    ((W_WIDTH >= wide && W_HEIGHT >= high)) && echo "$w"
  done
  return 0
}
# A window is shown once it is drawn and still (two looks alike): keys and presses wait for what a user
# sees. Keys sent the instant a dialog is mapped reach the window behind it, which the dialog blocks,
# before the program has handed the dialog the focus; a user cannot type to a dialog before it shows.
# Alike: the same place and size, and its pixels the same but for a text caret's few (a blinking caret
# in the file name field otherwise keeps two looks apart whenever they fall in opposite phases of its
# blink, which a loaded machine's slower looks can do look after look).
window_still() {  # window_still ID: its place and its pixels as at the last look
  local last=${STILL_LOOK:-} box bx by bw bh differ
  box=$(window_box "$1") || return 1
  read -r bx by bw bh <<< "$box"
  # Only the window's box is grabbed (a whole screen read to cut it out cost half a CPU second a look).
  shot "$WORK/still-now.png" "$bx" "$by" "$bw" "$bh" || return 1
  STILL_LOOK="$1 $box"
  if [[ "$STILL_LOOK" != "$last" || ! -f "$WORK/still-last.png" ]]; then
    mv "$WORK/still-now.png" "$WORK/still-last.png"
    return 1
  fi
  differ=$(compare -metric AE "$WORK/still-now.png" "$WORK/still-last.png" null: 2>&1 >/dev/null) || true
  mv "$WORK/still-now.png" "$WORK/still-last.png"
  [[ "$differ" =~ ^[0-9]+$ ]] && ((differ <= bw * bh / 1000))
}
dialog_shown() { DIALOG=$(other_windows | head -1); [[ -n "$DIALOG" ]] && window_still "$DIALOG"; }
no_dialog() { [[ -z "$(other_windows)" ]]; }
# Types into the dialog's focused field (the file name) and presses Return.
type_into_dialog() {
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 4 "$1"
  xdotool key Return
  wait_for 10 "the dialog to close after Return" dialog_closed "$DIALOG"
}
dialog_closed() { ! other_windows | grep -qx "$1"; }
# The single image's two buttons at the bottom right (export, strength) at rest: the same places twice.
single_controls() {
  local last="${ctl[*]:-}"
  shot "$WORK/now.png"
  mapfile -t ctl < <(controls "$WORK/now.png")
  ((${#ctl[@]} >= 2)) && [[ "${ctl[*]}" == "$last" ]]
}
# Keys go to the main window with no click after a window closed: Ctrl+O shows the open dialog and
# Escape closes it; Ctrl+N asks whether to start over and Escape keeps all. Each key pressed once.
keys_reach_main() {  # WHEN
  local d
  xdotool key ctrl+o
  wait_for 10 "the open dialog after Ctrl+O $1" dialog_shown
  d=$DIALOG
  save_step ctrl-o
  xdotool key Escape
  wait_for 10 "the open dialog to close on Escape ($1)" dialog_closed "$d"
  xdotool key ctrl+n
  wait_for 10 "the Start Over question after Ctrl+N $1" dialog_shown
  d=$DIALOG
  xdotool key Escape
  wait_for 10 "the Start Over question to close on Escape ($1)" dialog_closed "$d"
  ok "Ctrl+O and Ctrl+N reached the main window $1"
}
files_in() { find "$1" -maxdepth 1 -type f | wc -l; }
full_size() { [[ "$(identify -format '%w %h' "$1" 2> /dev/null)" == "$(identify -format '%w %h' "$2")" ]]; }
exited() { ! kill -0 "$solvane" 2> /dev/null; }

# ---- 1. A photo from the command line: the single image with its split line.
# The program runs in a private working folder: a dialog that starts there, or an export that lands
# there, never writes into the checkout.
mkdir -p "$WORK/cwd"
cd "$WORK/cwd"
"$SOLVANE" "$P1" > "$OUT/solvane.log" 2>&1 &
solvane=$!
MAIN=$(timeout $((30 * PATIENCE)) xdotool search --sync --onlyvisible --pid "$solvane" | head -1) || fail "no window came up"
LINE=""
wait_for 40 "the enhanced photo with its split line at rest" line_steady
cp "$WORK/now.png" "$WORK/split-before-drag.png"
save_step single-image
ok "the photo opened from the command line shows its split line at x=$LINE"

# ---- 1b. A tap on the photo (press and release in one go, as a touchpad sends them), then the pointer
# moves on: the window stays where it was. A drag held on the photo still moves the window, and
# only while held.
geometry
HOME_X=$X HOME_Y=$Y
# On the photo, away from the split line and from the controls at the bottom.
tap_x=$((LINE > X + WIDTH / 2 ? X + WIDTH / 4 : X + WIDTH * 3 / 4)) tap_y=$((Y + HEIGHT / 3))
click "$tap_x" "$tap_y"
for i in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((tap_x + 120 * i / 8)) $((tap_y + 160 * i / 8))
  sleep 0.03
done
# To a pixel: at a fractional scale a move by whole points lands a pixel either way (30 points at 1.75).
window_at() { geometry; ((X - $1 <= 1 && $1 - X <= 1 && Y - $2 <= 1 && $2 - Y <= 1)); }
# Nothing to wait for when all is well: the window is looked at for a second after the pointer moved.
stayed=1
for _ in $(seq 10); do
  sleep 0.1
  window_at "$HOME_X" "$HOME_Y" || { stayed=""; break; }
done
if [[ -n "$stayed" ]]; then
  ok "a tap on the photo and a pointer move leave the window where it was ($X,$Y)"
else
  echo "FAIL: the window followed the pointer after a tap on the photo ($HOME_X,$HOME_Y -> $X,$Y)"
  failures=$((failures + 1))
  xdotool click 1  # a window manager's move ends with a click
fi
# A real drag: the window follows by the pointer's travel, and stays once the button is up.
drag "$tap_x" "$tap_y" $((tap_x + $(pt 40))) $((tap_y + $(pt 30))) window_at $((HOME_X + $(pt 40))) $((HOME_Y + $(pt 30)))
xdotool mousemove $((tap_x + $(pt 100))) $((tap_y + $(pt 90)))
if check 10 "the window to move by the drag on the photo ($HOME_X,$HOME_Y + $(pt 40),$(pt 30))" \
  window_at $((HOME_X + $(pt 40))) $((HOME_Y + $(pt 30))); then
  ok "a drag held on the photo moved the window by its travel"
fi
# And back, so that the rest of the walk finds it where it was.
geometry
drag $((tap_x + $(pt 40))) $((tap_y + $(pt 30))) "$tap_x" "$tap_y" window_at "$HOME_X" "$HOME_Y"
wait_for 10 "the window back at $HOME_X,$HOME_Y after the drag back" window_at "$HOME_X" "$HOME_Y"
save_step tap-and-drag-on-photo

# ---- 2. The split line follows the pointer: pressed on the line, dragged 150 points right.
geometry
from=$LINE
drag "$from" $((Y + HEIGHT / 2)) $((from + $(pt 150))) $((Y + HEIGHT / 2))
if check 5 "the split line to move from $from to $((from + $(pt 150)))" line_near $((from + $(pt 150))); then
  ok "the split line was dragged from x=$from to x=$LINE"
  # The strip the line swept showed the enhanced photo and now shows the original: the two must differ
  # (the same pixels on both sides would be an enhancement that never reached the screen).
  strip() { convert "$1" -crop "$(pt 120)x$(pt 120)+$((from + $(pt 15)))+$((Y + HEIGHT / 3))" +repage "$2"; }
  strip "$WORK/split-before-drag.png" "$WORK/strip-after.png"
  strip "$WORK/now.png" "$WORK/strip-before.png"
  swept=$(compare -metric AE -fuzz 4% "$WORK/strip-after.png" "$WORK/strip-before.png" null: 2>&1 || true)
  # And the enhanced side is the brighter one (the photo was darkened): the two are not swapped.
  mean() { convert "$1" -colorspace Gray -format '%[fx:int(mean * 1000)]' info:; }
  lit_after=$(mean "$WORK/strip-after.png") lit_before=$(mean "$WORK/strip-before.png")
  if ((${swept%% *} > $(pt 120) * $(pt 120) / 2 && lit_after > lit_before + 30)); then
    ok "before and after differ on screen (${swept%% *} of $(($(pt 120) * $(pt 120))) pixels; brightness $lit_before -> $lit_after of 1000)"
  else
    echo "FAIL: the enhanced photo is not seen on screen (${swept%% *} pixels differ; brightness $lit_before -> $lit_after)"
    failures=$((failures + 1))
  fi
fi
save_step split-line-dragged

# ---- 3. The strength slider: opened, its knob dragged left; the picture changes.
shot "$WORK/before-strength.png"
mapfile -t ctl < <(controls "$WORK/before-strength.png")
((${#ctl[@]} >= 2)) || fail "the export and strength buttons were not found at the bottom right"
EXPORT_X=${ctl[0]} STRENGTH_X=${ctl[1]}
ROW_Y=$((Y + HEIGHT - $(pt 33)))
click "$STRENGTH_X" "$ROW_Y"
slider_open() {
  shot "$WORK/now.png"
  FILL=$(runs "$WORK/now.png" "$ROW_Y" "$X" $((X + WIDTH)) "$(pt 100)" green | tail -1)
  [[ -n "$FILL" ]]
}
wait_for 5 "the strength slider to open" slider_open
# A piece of the enhanced side, right of the split line (left of it the original stays as it is).
CROP_X=$((${LINE:-$from} + $(pt 15)))
((CROP_X <= X + WIDTH - $(pt 210))) || CROP_X=$((X + WIDTH - $(pt 210)))
photo_crop() { convert "$1" -crop "$(pt 200)x$(pt 120)+$CROP_X+$((Y + HEIGHT / 3))" +repage "$2"; }
# The slider's spring and the picture settle first: two looks in a row alike, the slider's fill too.
settled() {
  local fill=$FILL
  photo_crop "$WORK/now.png" "$WORK/strength-100.png"
  slider_open || return 1
  photo_crop "$WORK/now.png" "$WORK/strength-again.png"
  [[ "$FILL" == "$fill" ]] || return 1
  local diff
  diff=$(compare -metric AE -fuzz 1% "$WORK/strength-100.png" "$WORK/strength-again.png" null: 2>&1 || true)
  ((${diff%% *} == 0))
}
wait_for 10 "the strength slider and the picture to settle" settled
knob_x=$((${FILL#* } - $(pt 8)))
drag "$knob_x" "$ROW_Y" $((knob_x - $(pt 150))) "$ROW_Y"
picture_changed() {
  shot "$WORK/now.png"
  photo_crop "$WORK/now.png" "$WORK/strength-now.png"
  local diff
  diff=$(compare -metric AE -fuzz 2% "$WORK/strength-100.png" "$WORK/strength-now.png" null: 2>&1 || true)
  ((${diff%% *} > $(pt 200) * $(pt 120) / 10))
}
check 5 "the picture to change with the strength" picture_changed && ok "the strength slider's drag changed the picture"
save_step strength-lowered
# Escape, pressed once, closes the slider (the innermost thing open).
slider_closed() { ! slider_open; }
xdotool key Escape
wait_for 5 "the strength slider to close on Escape (pressed once)" slider_closed
ok "Escape closed the strength slider"

# ==== The keyboard on the single image (begin) ====
# Tab shows a focus ring; the slider's keys; Ctrl+Q answered by Escape; Ctrl+Shift+S (scripts/lib/keys-walk.sh).
keys_single_image
# ==== The keyboard on the single image (end) ====

# ---- 4. One photo exported through the save dialog into a chosen subfolder, at full size.
click "$EXPORT_X" "$ROW_Y"
MENU_TOP=""
wait_for 5 "the export menu to open" menu_open
click "$EXPORT_X" $((MENU_TOP + $(pt 30)))
wait_for 10 "the save dialog" dialog_shown
save_step save-dialog
SINGLE="$WORK/exports/single/chosen/forest creek.jpeg"
type_into_dialog "$SINGLE"
single_written() { [[ -s "$SINGLE" ]] && full_size "$SINGLE" "$P1"; }
check 30 "the exported photo at full size in the chosen subfolder ($SINGLE)" single_written &&
  ok "exported into the chosen subfolder at full size: $(identify -format '%w x %h' "$SINGLE")"

# ==== Save As by name and depth (begin) ====
# The single photo saved three more times, each name typed with its extension into the save dialog.
# The typed extension decides the type (the dialog's type follows it as it is typed) and the depth the
# dialog shows is the depth written: "typed.tif" typed while the dialog offers JPEG must be a TIFF of
# 16 bits (the depth the dialog offers first); "deep.png" a PNG of 16 bits; "plain.jpg" typed while it
# offers PNG an 8-bit JPEG. Checked with `file` and `identify`; no other file may appear beside them.
SAVEAS="$WORK/exports/single/typed"
mkdir -p "$SAVEAS"
# Each export below starts from the last one's end view: DONE pressed once, the export pill pressed
# once 2.0 s later (it is drawn ready by then), SAVE TO DISK once; the menu and the save dialog must
# come. No press is made twice.
saveas_menu_open() {  # the menu stands narrower over the export button alone: its top 20 points in
  local last=${MENU_TOP:-}
  MENU_TOP=$(menu_top_now 20)
  [[ -n "$MENU_TOP" ]] && ((MENU_TOP < Y + HEIGHT - $(pt 90))) && [[ "$MENU_TOP" == "$last" ]]
}
save_to_disk_after_done() {  # WHAT: DONE, 2.0 s, the pill, SAVE TO DISK, each pressed once
  wait_for 60 "the end view with DONE ($1)" done_shown
  geometry
  click "$PILL_X" "$ROW_Y"
  # The pointer comes to the pill from elsewhere, as a hand's does, and presses 2.0 s after DONE.
  sleep 1.5
  xdotool mousemove $((EXPORT_X - $(pt 200))) $((ROW_Y - $(pt 200)))
  sleep 0.3
  xdotool mousemove "$EXPORT_X" "$ROW_Y"
  sleep 0.2
  xdotool click 1
  MENU_TOP=""
  wait_for 5 "the export menu to open (the pill pressed once 2.0 s after DONE, $1)" saveas_menu_open
  click "$EXPORT_X" $((MENU_TOP + $(pt 30)))
  wait_for 10 "the save dialog (SAVE TO DISK pressed once, $1)" dialog_shown
  ok "DONE, the pill 2.0 s later, SAVE TO DISK: each taken at the first press ($1)"
}
saveas_export() {  # saveas_export NAME: Save to disk after DONE, NAME typed, a look, Return
  save_to_disk_after_done "for $1"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 4 "$SAVEAS/$1"
  sleep 0.3
  save_step "save-as-${1%.*}"
  xdotool key Return
  wait_for 10 "the dialog to close after Return" dialog_closed "$DIALOG"
}
saveas_written() { [[ -s "$SAVEAS/$1" ]] && identify "$SAVEAS/$1" > /dev/null 2>&1; }
saveas_check() {  # saveas_check NAME FILE-SAYS FORMAT DEPTH
  local name=$1 says=$2 format=$3 depth=$4
  check 30 "$name written" saveas_written "$name" || return 0
  local kind got
  kind=$(file -b "$SAVEAS/$name")
  got=$(identify -format '%m %z' "$SAVEAS/$name" 2> /dev/null)
  if [[ "$kind" == *"$says"* && "$got" == "$format $depth" ]]; then
    ok "$name is what its name says: $got ($kind)"
  else
    echo "FAIL: $name should be $format of $depth bits: identify says \"$got\", file says \"$kind\""
    failures=$((failures + 1))
  fi
}
if [[ -n "$SAVE_AS_NAMES" ]]; then
  saveas_export typed.tif
  saveas_check typed.tif "TIFF image data" TIFF 16
  saveas_export deep.png
  saveas_check deep.png "16-bit/color RGB" PNG 16
  saveas_export plain.jpg
  saveas_check plain.jpg "JPEG image data" JPEG 8
  saveas_files=$(find "$SAVEAS" -maxdepth 1 -type f -printf '%f\n' | sort | tr '\n' ' ')
  if [[ "$saveas_files" == "deep.png plain.jpg typed.tif " ]]; then
    ok "the three names typed and nothing else: $saveas_files"
  else
    echo "FAIL: the typed names should be the only files: $saveas_files"
    failures=$((failures + 1))
  fi
fi
# ==== Save As by name and depth (end) ====

# ==== Odd names typed in Save As (begin) ====
# Names a user types that are not plain "name.ext": ".png" alone is the photo's own name as a PNG,
# "trail." ends in a dot that is no part of it and gets the extension of the type the dialog shows
# (PNG, which ".png" chose). Neither may be taken for a folder: each must be written as a file of its
# type, and nothing else beside them.
if [[ -n "$SAVE_AS_NAMES" ]]; then
  SAVEAS="$WORK/exports/single/odd"
  mkdir -p "$SAVEAS"
  odd_written() { [[ -s "$SAVEAS/$1" ]] && [[ "$(identify -format '%m' "$SAVEAS/$1" 2> /dev/null)" == "$2" ]]; }
  saveas_export .png
  check 30 "\".png\" written as \"forest creek.png\", a PNG" odd_written "forest creek.png" PNG &&
    ok "\".png\" typed: the photo's own name as a PNG"
  saveas_export trail.
  check 30 "\"trail.\" written as \"trail.png\", a PNG" odd_written trail.png PNG &&
    ok "\"trail.\" typed: trail.png"
  odd_files=$(find "$SAVEAS" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' '|')
  if [[ "$odd_files" == "forest creek.png|trail.png|" ]]; then
    ok "the odd names wrote those two files and nothing else"
  else
    echo "FAIL: the odd names should have written \"forest creek.png\" and trail.png only: $odd_files"
    failures=$((failures + 1))
  fi
fi
# ==== Odd names typed in Save As (end) ====

# ==== SHOW IN FOLDER after Export Options (begin) ====
# Save to disk, then ADVANCED SETTINGS… in the save dialog, CONTINUE in Export Options: the export
# runs with the preset chosen there and ends with SHOW IN FOLDER. Pressed once, it must do what the
# machine allows (show_in_folder_checked): ask the file manager to show the written file, or open its
# folder, or tell in an alert that nothing can. Every press here is made once; a press not taken fails
# the walk.
save_to_disk_after_done "for Export Options"
SAVE_DIALOG=$DIALOG
# The options card spans the dialog's width inside its layout margin (9 points); its content is a
# column at most 680 points wide, centred, 16 points in from the card's sides; ADVANCED SETTINGS…
# (170 x 28 points) sits at its bottom right, 16 points above the card's bottom.
read -r DX DY DW DH < <(window_box "$SAVE_DIALOG")
CARD_W=$((DW * 100 / SCALE100 - 18))
COLUMN_X=$(((CARD_W - 680) / 2 > 16 ? (CARD_W - 680) / 2 : 16))
COLUMN_W=$((CARD_W - 32 < 680 ? CARD_W - 32 : 680))
save_step export-dialog-for-options
click $((DX + $(pt $((9 + COLUMN_X + COLUMN_W - 85))))) $((DY + DH - $(pt $((9 + 30)))))
options_window() {
  local w
  for w in $(other_windows); do
    [[ "$w" == "$SAVE_DIALOG" ]] && continue
    read -r OX OY OW OH < <(content_box "$w")
    ((OW >= $(pt 600))) && { OPTIONS=$w; return 0; }
  done
  return 1
}
wait_for 15 "Export Options after ADVANCED SETTINGS… (one press)" options_window
wait_for 10 "the save dialog to close for Export Options" dialog_closed "$SAVE_DIALOG"
STILL_LOOK=""
wait_for 10 "Export Options drawn and still (its lists filled)" window_still "$OPTIONS"
read -r OX OY OW OH < <(content_box "$OPTIONS")
save_step export-options
touch "$WORK/options-export-started"
# CONTINUE: 116 x 28 points at the bottom right, 16 points in from both edges.
click $((OX + OW - $(pt $((16 + 58))))) $((OY + OH - $(pt $((16 + 14)))))
wait_for 10 "Export Options to close after CONTINUE (one press)" dialog_closed "$OPTIONS"
wait_for 60 "the export's end with SHOW IN FOLDER" reveal_shown
# The first white row found from below is near the button's bottom edge: its middle is 20 points up.
REVEAL_Y=$((REVEAL_Y - $(pt 20)))
save_step show-in-folder
# The export goes where Export Options' preset says (the desktop folder, in the program's private home).
WRITTEN=$(find "$WORK/exports" "$SOLVANE_HOME/Desktop" -type f -newer "$WORK/options-export-started" 2> /dev/null | head -1)
[[ -n "$WRITTEN" ]] || fail "the export from Export Options wrote no file (under $WORK/exports or $SOLVANE_HOME/Desktop)"
# Written at the preset's quality whatever the locale (a walk runs under de_DE.UTF-8, where the C library's
# strtod once read the preset's 0.9 as 0 and the file came out at quality 1).
written_quality=$(identify -format '%m %Q' "$WRITTEN" 2> /dev/null || true)
if [[ "$written_quality" == "JPEG 90" ]]; then
  ok "Export Options' preset wrote a JPEG at its quality 90 (LANG=${LANG:-unset})"
else
  echo "FAIL: the preset \"JPEG Long Edge 2048\" (quality 0.9) wrote $(basename "$WRITTEN") as \"$written_quality\" (LANG=${LANG:-unset})"
  failures=$((failures + 1))
fi
# A click that only gives the window the focus: on the end view's empty band above its title.
geometry
FOCUS_X=$((X + WIDTH / 2)) FOCUS_Y=$((Y + $(pt 60)))
click "$REVEAL" "$REVEAL_Y"
show_in_folder_checked "$WRITTEN"
# EXPORT COMPLETE, the alert gone (or the window clicked): the keys reach the main window.
keys_reach_main "$REVEAL_AFTER"
# DONE takes the end view away, so the next steps find the export button.
wait_for 10 "the end view's DONE after SHOW IN FOLDER" done_shown
click "$PILL_X" "$ROW_Y"
wait_for 10 "the export and strength buttons after DONE (pressed once)" single_controls
# ==== SHOW IN FOLDER after Export Options (end) ====

# ---- 5. Three photos handed over as the desktop opens files: the gallery.
"$SOLVANE" "$P1" "$P2" "$P3" >> "$OUT/solvane.log" 2>&1 || fail "the second invocation did not hand over"
gallery_ready() {
  geometry
  ((WIDTH >= $(pt 1000))) || return 1
  # The export pill turns white once every photo is processed.
  gallery_export_shown
}
wait_for 40 "the gallery of three photos with its export button" gallery_ready
save_step gallery
ok "three photos in the gallery"

# ==== The gallery's progress and Select All (begin) ====
keys_gallery 3
# ==== The gallery's progress and Select All (end) ====

# ==== A cut-off photo handed to the gallery (begin) ====
# A JPEG cut off halfway, handed over as the desktop opens files: refused with an alert, it never
# gets a cell and is never counted. The window looks as it did before (the export button still says
# three photos), and the export below writes exactly the three.
CUT="$WORK/photos/cut off.jpg"
head -c $(($(stat -c %s "$P2") / 2)) "$P2" > "$CUT"
window_crop() {  # window_crop FILE OUT: the main window's inside, without its frame
  convert "$1" -crop "$((WIDTH - $(pt 8)))x$((HEIGHT - $(pt 8)))+$((X + $(pt 4)))+$((Y + $(pt 4)))" +repage "$2"
}
# Pixels that differ by more than a tenth between the window before and now.
window_changed() {
  shot "$WORK/now.png"
  window_crop "$WORK/now.png" "$WORK/now-window.png"
  compare -metric AE -fuzz 10% "$WORK/before-cut.png" "$WORK/now-window.png" null: 2>&1 | cut -d' ' -f1
}
xdotool mousemove "$X" "$((Y + HEIGHT + $(pt 20)))"  # the pointer off the cells: no hover
sleep 0.5
geometry
shot "$WORK/now.png"
window_crop "$WORK/now.png" "$WORK/before-cut.png"
"$SOLVANE" "$CUT" >> "$OUT/solvane.log" 2>&1 || fail "the cut-off photo was not handed over"
if check 20 "the alert about the cut-off photo" dialog_shown; then
  save_step cut-off-alert
  CUT_ALERT=$DIALOG
  xdotool key Return
  check 10 "the alert about the cut-off photo to close on Return" dialog_closed "$CUT_ALERT"
fi
sleep 1  # a cell added and taken away again would show meanwhile
save_step gallery-after-cut-off
# A hundredth of the window may differ (the focus coming back redraws a cell's selection edge).
unchanged_window() { (($(window_changed) < WIDTH * HEIGHT / 100)); }
check 5 "the gallery as before the cut-off photo (no cell, the count unchanged)" unchanged_window &&
  ok "the cut-off photo was refused: no cell, the export button unchanged"
# ==== A cut-off photo handed to the gallery (end) ====

# ==== The quick preview by keys (begin) ====
# A cell chosen with a click; then keys only. Space opens the preview, Escape closes it; the keys then
# reach the main window (Ctrl+O, Ctrl+N) with no click; Space opens it again; its strength slider
# opened, the first Escape closes the slider alone, the second the preview. Each key pressed once.
preview_shown() { PREVIEW=$(other_windows | head -1); [[ -n "$PREVIEW" ]]; }
# The preview at rest: the same box twice in a row.
preview_still() {
  local last=${PREVIEW_BOX:-}
  preview_shown || return 1
  PREVIEW_BOX=$(window_box "$PREVIEW")
  [[ "$PREVIEW_BOX" == "$last" ]]
}
shot "$WORK/cells.png"
CELLS=$(cell_centres "$WORK/cells.png")
read -r CELL_X CELL_Y < <(head -1 <<< "$CELLS")
[[ -n "${CELL_X:-}" ]] || fail "no cell found in the gallery"
click "$CELL_X" "$CELL_Y"
sleep 0.5
xdotool key space
PREVIEW_BOX=""
wait_for 10 "the quick preview after Space (pressed once)" preview_still
save_step quick-preview
xdotool key Escape
wait_for 10 "the quick preview to close on Escape (pressed once)" no_dialog
ok "Space opened the quick preview, Escape closed it"
keys_reach_main "after Escape closed the quick preview, with no click"
xdotool key space
PREVIEW_BOX=""
wait_for 10 "the quick preview again after Space (pressed once, no click)" preview_still
# Its strength slider, at the preview's bottom right as on the single image.
GALLERY=$MAIN MAIN=$PREVIEW
wait_for 20 "the preview's export and strength buttons" single_controls
geometry
ROW_Y=$((Y + HEIGHT - $(pt 33)))
click "${ctl[1]}" "$ROW_Y"
wait_for 5 "the preview's strength slider to open" slider_open
save_step quick-preview-slider
xdotool key Escape
wait_for 5 "the preview's slider to close on the first Escape" slider_closed
MAIN=$GALLERY
preview_shown || fail "the first Escape closed the quick preview with its slider (one Escape, one thing)"
xdotool key Escape
wait_for 10 "the quick preview to close on the second Escape" no_dialog
ok "in the quick preview, Escape closed the slider, then the preview"
# A click on the grid's empty second row takes the choice away: the exports below are of every photo.
geometry
click "$CELL_X" $((CELL_Y + $(pt 176)))
# ==== The quick preview by keys (end) ====

# ---- 6. The gallery exported into a chosen folder.
BATCH="$WORK/exports/batch"
three_written() { (($(files_in "$BATCH") == 3)); }
export_gallery() {  # export_gallery [FOLDER] (the batch folder without one)
  wait_for 10 "the gallery's export button" gallery_export_shown
  click "$PILL_X" $((Y + HEIGHT - $(pt 33)))
  MENU_TOP=""
  wait_for 5 "the gallery's export menu to open" menu_open
  click "$PILL_X" $((MENU_TOP + $(pt 30)))
  wait_for 10 "the folder dialog" dialog_shown
  save_step folder-dialog
  type_into_dialog "${1:-$BATCH}"
}
export_gallery
# Three files in the chosen folder, or a question (the photos went to another folder where they exist
# already, the first export's: a failure, answered so that the walk goes on).
written_or_asked() { three_written || dialog_shown; }
check 60 "three photos in the chosen folder $BATCH" written_or_asked || true
if three_written; then
  ok "the gallery exported three photos into the chosen folder"
elif dialog_shown; then
  echo "FAIL: the gallery's export did not write into the chosen folder (it asked about a file that exists elsewhere)"
  failures=$((failures + 1))
  save_step asked-about-another-folder
  xdotool key Tab Tab space Return
fi
wait_for 40 "the export to end (no dialog left)" no_dialog
# The end view's DONE brings the gallery's export button back.
wait_for 40 "the export's end with its DONE button" done_shown
click "$PILL_X" $((Y + HEIGHT - $(pt 33)))
# Stale times, so that overwritten files show.
find "$BATCH" -maxdepth 1 -type f -exec touch -d '2000-01-01' {} +

# ---- 7. Again into the same folder: "already exists", answered once with "Apply to all".
export_gallery
if check 20 "the \"already exists\" question" dialog_shown; then
  save_step already-exists
  # The check box follows the two buttons in the focus chain; Return presses the default "Overwrite".
  xdotool key Tab Tab space
  save_step apply-to-all
  xdotool key Return
  all_overwritten() {
    [[ -z "$(find "$BATCH" -maxdepth 1 -type f ! -newermt '2001-01-01')" ]] || return 1
    (($(files_in "$BATCH") == 3))
  }
  if check 40 "the three photos overwritten after one question" all_overwritten; then
    if [[ -n "$(other_windows)" ]]; then
      echo "FAIL: another question came after \"Apply to all\""
      failures=$((failures + 1))
    else
      ok "one question, \"Apply to all\": the three photos overwritten, no copies"
    fi
  fi
fi
wait_for 20 "the questions and the export to end" no_dialog

# ==== Gallery delete: one photo of four (a block of its own) ====
# A fourth photo handed over; the second cell deleted through its context menu ("Delete 1 Image..."):
# the grid must show a cell for each of the three left, and an export must write exactly those three.
P4="$WORK/photos/meadow.jpg"
convert "$SAMPLES/dandelions.jpg" -flop -modulate 100,60 -quality 92 "$P4"
AFTER_DELETE="$WORK/exports/after-delete"
mkdir -p "$AFTER_DELETE"
# The export before ends with its DONE button, which brings the gallery's export button back: pressed
# once, and the export button must come.
done_once() {  # WHAT
  wait_for 40 "the end view's DONE ($1)" done_shown
  click "$PILL_X" $((Y + HEIGHT - $(pt 33)))
  wait_for 10 "the gallery's export button after DONE, pressed once ($1)" gallery_export_shown
}
done_once "before the fourth photo"
"$SOLVANE" "$P4" >> "$OUT/solvane.log" 2>&1 || fail "the second invocation did not hand over the fourth photo"
cells_shown() {  # cells_shown N: the grid shows N cells, its export button ready
  shot "$WORK/cells.png"
  CELLS=$(cell_centres "$WORK/cells.png")
  [[ $(grep -c . <<< "$CELLS") == "$1" ]] && gallery_export_shown
}
CELLS=""
wait_for 40 "four cells in the gallery" cells_shown 4
save_step gallery-four
read -r CELL_X CELL_Y < <(sed -n 2p <<< "$CELLS")
# The context menu of the second cell (a right press selects it first); its second item deletes.
xdotool mousemove "$CELL_X" "$CELL_Y"
sleep 0.15
xdotool click 3
menu_popped() {
  shot "$WORK/now.png"
  local diff
  diff=$(compare -metric AE -fuzz 5% "$WORK/cells.png" "$WORK/now.png" null: 2>&1 || true)
  ((${diff%% *} > $(pt 60) * $(pt 20)))
}
wait_for 5 "the cell's context menu" menu_popped
save_step gallery-context-menu
xdotool key Down Down Return
if check 10 "three cells left after deleting the second of four" cells_shown 3; then
  ok "deleting the second of four leaves three cells"
fi
save_step gallery-three-left
# Exported into a fresh folder: exactly the three left, the deleted one not among them.
export_gallery "$AFTER_DELETE"
three_left_written() {
  (($(files_in "$AFTER_DELETE") == 3)) && ls "$AFTER_DELETE" | grep -q '^forest creek' &&
    ls "$AFTER_DELETE" | grep -q '^mountain path' && ls "$AFTER_DELETE" | grep -q '^meadow'
}
if check 60 "the three photos left (and no other) exported into $AFTER_DELETE" three_left_written; then
  ok "the export after the delete wrote the three left: $(ls "$AFTER_DELETE" | tr '\n' ' ')"
fi
wait_for 40 "the export after the delete to end with its DONE button" done_shown
if (($(files_in "$AFTER_DELETE") != 3)) || ls "$AFTER_DELETE" | grep -q '^dandelions'; then
  echo "FAIL: the export after the delete wrote: $(ls "$AFTER_DELETE" | tr '\n' ' ')"
  failures=$((failures + 1))
fi
done_once "after the delete's export"
# ==== Gallery delete: end ====

# ==== Forty photos at once (begin) ====
# Forty photos handed over to the gallery at its opening size (the cells on screen are the ones it
# enhances): it must count those still being enhanced, mark them, and come down to none. Then all of them exported into a fresh folder and CANCEL pressed once after the
# first photo is written: the end view must say how many were written and where, and exactly those
# files must be there, each whole (scripts/lib/batch-walk.sh).
if [[ -n "$FORTY_PHOTOS" ]]; then
  batch_progress "$WORK/photos/forty"
  batch_cancelled "$WORK/exports/cancelled"
fi
# ==== Forty photos at once (end) ====

# ==== The gallery shrunk by an edge drag (begin) ====
# Its limit is what its content needs, not the size it opened at: the right edge dragged 300 points
# inward takes the window below that size (the photos' shape of the window kept).
geometry
OPENED_W=$WIDTH OPENED_H=$HEIGHT
drag $((X + WIDTH - $(pt 4))) $((Y + HEIGHT / 2)) $((X + WIDTH - $(pt 300))) $((Y + HEIGHT / 2))
shrunk() { geometry; ((WIDTH < OPENED_W - $(pt 100) && HEIGHT < OPENED_H)); }
if check 10 "the gallery to shrink below its opening size (${OPENED_W}x${OPENED_H}) by an edge drag" shrunk; then
  ok "the gallery shrank below its opening size: ${OPENED_W}x${OPENED_H} -> ${WIDTH}x${HEIGHT}"
fi
save_step gallery-shrunk
# ==== The gallery shrunk by an edge drag (end) ====

# ---- 8. Start Over, and the title menu on the open screen.
# The last export's end view went with its DONE; then the menu's shortcut, to the main window.
xdotool key ctrl+n
answered=""
open_screen() {
  # Asked first ("Are you sure you want to start over?" with Start Over and Cancel, its default
  # button): Shift+Tab goes from Cancel to Start Over, Return presses it.
  if [[ -z "$answered" ]] && dialog_shown; then
    answered=1
    save_step start-over-question
    xdotool key shift+Tab Return
  fi
  geometry
  ((WIDTH < $(pt 600)))
}
wait_for 20 "the open screen after Start Over" open_screen
wait_for 5 "no question left" no_dialog
# The open screen fades in: it is read once two looks in a row are alike.
shot "$WORK/open.png"
screen_still() {
  shot "$WORK/now.png"
  local diff
  diff=$(compare -metric AE -fuzz 1% "$WORK/open.png" "$WORK/now.png" null: 2>&1 || true)
  mv "$WORK/now.png" "$WORK/open.png"
  ((${diff%% *} == 0))
}
wait_for 10 "the open screen to settle" screen_still
save_step open-screen
geometry
# The title ("Solvane" and its arrow) is the bright text in the top 60 points of the window's middle.
band_x=$((X + WIDTH / 2 - $(pt 60))) band_y=$Y
title=$(convert "$WORK/open.png" -crop "$(pt 120)x$(pt 60)+$band_x+$band_y" +repage -colorspace Gray -threshold 70% \
  -format '%@' info:)  # the bright pixels' box: WxH+X+Y
[[ "$title" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || fail "no title found on the open screen ($title)"
click $((band_x + BASH_REMATCH[3] + BASH_REMATCH[1] / 2)) $((band_y + BASH_REMATCH[4] + BASH_REMATCH[2] / 2))
menu_shown() {
  [[ -n "$(other_windows)" ]] && return 0
  shot "$WORK/now.png"
  local diff
  diff=$(compare -metric AE -fuzz 5% "$WORK/open.png" "$WORK/now.png" null: 2>&1 || true)
  ((${diff%% *} > $(pt 40) * $(pt 40)))
}
check 5 "the title menu to open on the open screen" menu_shown && ok "the title menu opened on the open screen"
save_step title-menu
xdotool key Escape

# ---- 9. Quit.
xdotool key ctrl+q
wait_for 15 "the program to end after Quit" exited
wait "$solvane" || fail "the program ended with status $?"
solvane=""
ok "quit"
# Nothing the walk made (an export, a copy) landed in the checkout.
strays=$(find "$CHECKOUT" -path "$CHECKOUT/.git" -prune -o -newer "$WORK/started" -type f \
  \( -name 'forest creek*' -o -name 'dandelions*' -o -name 'mountain path*' \) -print)
if [[ -n "$strays" ]]; then
  echo "FAIL: the walk wrote into the checkout: $strays"
  failures=$((failures + 1))
fi
walk_summary
echo "user e2e done in $((SECONDS - START)) s with $failures failed check(s); screenshots in $OUT"
((failures == 0))
