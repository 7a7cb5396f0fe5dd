#!/usr/bin/env bash
# The main window's states as the window manager's and the program's own commands reach them, in
# sequences, each command given once (real input: xdotool; the manager's maximise as a pager asks
# for it, scripts/lib/wm-state.py), with the window checked after every step.
# First the program starts on the open screen, and a photo is opened from it by the keys (Tab to OPEN SAMPLE
# IMAGE, Space) while the screen is grabbed frame by frame (solvane-frame-grab --judge): with a
# compositor every picture from the key to the settled photo screen must lie between the two screens
# (no part of the window's picture shown moved by the window's own move, nothing drawn outside its
# boxes). Without one the manager moves its frame, and the window's picture with it, before it
# resizes the window (openbox): the pictures are judged and the verdict shown, not held against us.
#   scripts/window-states.sh [build-dir] [output-dir] [scale] [openbox|xfwm4|xfwm4-compositor]
# Then the program starts again with one photo (its largest size is the size it opened at); without a
# compositor one comes and goes while it is shown (the margin and extents follow, the content stays); last,
# at 1.5 and 1.75, with a second for a zoom at its largest size. Steps: "max"/"unmax" the
# manager's maximise on or off, "f11" the program's full screen, "zoom" a click on the window's zoom
# button, "shrink" an edge drag starting on the painted edge (it must resize), "outside" a press and
# drag in the shadow beyond the edge band (it must not move the window: it goes to what is below).
# After each step:
#   - the state the manager holds (maximised, full screen) is the one asked for;
#   - out of full screen, the window's own buttons show where they belong, as they showed at the start
#     (close and minimise are never lost);
#   - full screen, the window covers the screen edge to edge: no shadow margin round the content, the
#     manager told of no frame extents, and the title bar reaching both ends of the screen's top;
#   - out of it, the frame is where the step puts it: back to the same frame after full screen or
#     maximise, the same after a zoom at the largest size (nothing moves), the largest size about the
#     same centre after a zoom of a shrunk window; the frame's extents told are the shadow's margin
#     with a compositor, none are told without one;
#   - nothing is left behind: the row of pixels below the window (and its shadow) is the bare root.
# And all the while the size hints, read at each of their changes as a manager reads them (xprop -spy),
# carry a resize step of one pixel (or none).
# Screenshots of each step are left in the output folder; exit 77 (skipped) without Xvfb or the manager.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/screen.sh
walk_args window-states 1.75 "openbox xfwm4 xfwm4-compositor" "$@"
prepare_run "$OUT" xdotool xprop xwininfo import convert compare
start_screen "$S" "$WM"
source scripts/lib/walk.sh
COMPOSITED=0
[[ "$WM" == xfwm4-compositor ]] && COMPOSITED=1
MARGIN=$((COMPOSITED ? $(pt 28) : 0))
read -r SCREEN_W SCREEN_H < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')

GRAB="$BUILD/tools/frame-grab/solvane-frame-grab"
"$BUILD/Ombrel/Solvane" > "$OUT/solvane.log" 2>&1 &
solvane=$!
MAIN=$(timeout $((30 * PATIENCE)) xdotool search --sync --onlyvisible --pid "$solvane" | head -1) || fail "no window came up"
still() { "$GRAB" --wait-still 300 --seconds 3 > /dev/null 2>&1; }
# Every size hints the program writes, as a manager reads them: xprop reads the property at each of its
# changes, as openbox and xfwm4 do. The resize step is one pixel in each (a manager keeps the frames it
# gives back itself, after full screen or maximise, to that step: a step of two, stood for the time of a
# read and a write back, had openbox give the window back a pixel short after full screen).
hints_spy="" hints_log=""
spy_hints() {  # NAME: from now on, into OUT/hints-NAME.log
  hints_log="$OUT/hints-$1.log"
  xprop -spy -id "$MAIN" WM_NORMAL_HINTS > "$hints_log" 2>&1 &
  hints_spy=$!
}
check_hints() {
  kill "$hints_spy" 2> /dev/null || true
  wait "$hints_spy" 2> /dev/null || true
  local reads steps
  reads=$(grep -c "^WM_NORMAL_HINTS" "$hints_log") || true
  steps=$(grep "resize increment" "$hints_log" | grep -v ": 1 by 1$" | sort | uniq -c) || true
  [[ -z "$steps" ]] || fail "the size hints read with a resize step other than a pixel ($hints_log): $steps"
  ok "the size hints read $reads times, each with a one-pixel resize step or none ($(basename "$hints_log"))"
}
spy_hints open-screen

# ---- A photo opened from the open screen, grabbed and judged.
wait_for 30 "the open screen to settle" still
xdotool key Tab
wait_for 10 "the focus ring on OPEN SAMPLE IMAGE to settle" still
# The grabber takes the screen before the key, then every change until the screen has stood still
# for 1.5 s (the photo screen settled), a grab every 10 ms at most.
"$GRAB" "$OUT/open-photo" --seconds $((10 * PATIENCE)) --until-still 1500 --interval 10 --half --judge "$MAIN" \
  > "$WORK/grab.log" 2>&1 &
grabber=$!
until grep -q grabbing "$WORK/grab.log" 2> /dev/null; do
  kill -0 "$grabber" 2> /dev/null || fail "the frame grabber did not start: $(cat "$WORK/grab.log")"
  sleep 0.02
done
xdotool key space
judged=0
wait "$grabber" || judged=$?
cp "$WORK/grab.log" "$OUT/open-photo/grab.log" 2> /dev/null || true
grep -E "^(not between|judged)" "$WORK/grab.log" | head -12 || true
case "$judged" in
  0) ok "opening a photo: every picture between the open screen and the photo screen" ;;
  3) if ((COMPOSITED)); then fail "opening a photo showed pictures that are neither screen nor between them"; fi
     echo "note: under $WM the manager's frame carried the window's picture before the window was resized" ;;
  *) fail "the frame grabber failed ($judged): $(tail -3 "$WORK/grab.log")" ;;
esac
# The states below are walked with known photos (the sample is chosen at random): the program starts
# again with each (start_with, below).

# The native window's box (X Y WIDTH HEIGHT, the shadow's margin included) and the content's.
outer() { read -r OX OY OW OH < <(window_box "$MAIN"); }
states() { xprop -id "$MAIN" _NET_WM_STATE 2> /dev/null | sed 's/.*=//'; }
full_screen() { [[ "$(states)" == *FULLSCREEN* ]]; }
maximised() { [[ "$(states)" == *MAXIMIZED_HORZ* ]]; }
content() {  # CX CY CW CH: the content inside the margin (none full screen)
  outer
  local m=$MARGIN
  full_screen && m=0
  CX=$((OX + m)) CY=$((OY + m)) CW=$((OW - 2 * m)) CH=$((OH - 2 * m))
}
settled_box="" FRAME_BEFORE_FULL=""
settled() {  # the window's box and state unchanged for 0.5 s and the screen still
  local now
  now="$(window_box "$MAIN") $(states)"
  [[ "$now" == "$settled_box" ]] || { settled_box=$now; return 1; }
  still
}
settle() { settled_box=""; wait_for 20 "the window to settle after $1" settled; }
# The close and minimise buttons' strip (from the content's top-left corner, 56 x 26 points) and the
# zoom button's place after them (it shows disabled where the window is at its largest).
buttons_crop() {
  content
  shot "$WORK/now.png"
  convert "$WORK/now.png" -crop "$(pt 56)x$(pt 26)+$CX+$CY" +repage "$1"
  convert "$WORK/now.png" -crop "$(pt 18)x$(pt 18)+$((CX + $(pt 56)))+$((CY + $(pt 10)))" +repage "$WORK/zoom.png"
}
away() { content; xdotool mousemove $((CX + CW / 2)) $((CY + CH / 2)); }  # off the buttons (no hover)

# The program writes "screen shown: photo WxH" to its log once the photo's screen is in the window at
# its frame and painted there: the walk learns from it that the screen has arrived (a still picture
# does not tell: on a loaded machine a launch's paints stood longer than any stillness waited for).
photo_screens_shown() {
  local n
  n=$(grep -c "screen shown: photo " "$(program_log)" 2> /dev/null) || true
  echo "${n:-0}"
}
photo_screen_arrived() { (($(photo_screens_shown) > shown_before)); }
start_with() {  # SAMPLE: the program started again with that sample photo; START_BOX its frame, settled
  check_hints
  kill "$solvane"
  wait "$solvane" 2> /dev/null || true
  cp "Ombrel/Resources/Samples/$1.jpg" "$WORK/${1//-/ }.jpg"
  shown_before=$(photo_screens_shown)
  "$BUILD/Ombrel/Solvane" "$WORK/${1//-/ }.jpg" >> "$OUT/solvane.log" 2>&1 &
  solvane=$!
  MAIN=$(timeout $((30 * PATIENCE)) xdotool search --sync --onlyvisible --pid "$solvane" | head -1) ||
    fail "no window came up with $1"
  spy_hints "$1"
  wait_for 30 "the program to say the photo's screen has arrived" photo_screen_arrived
  wait_for 30 "the photo's window to settle" settled
  away
  sleep 0.3
  buttons_crop "$OUT/buttons-at-start.png"
  outer
  START_BOX="$OX $OY $OW $OH"
  echo "window at start: $START_BOX ($1, scale $S, $WM)"
}
start_with forest-creek

check_buttons() {  # WHEN
  buttons_crop "$WORK/buttons.png"
  local differ
  differ=$(compare -metric AE -fuzz 12% "$WORK/buttons.png" "$OUT/buttons-at-start.png" null: 2>&1 > /dev/null) || true
  [[ "$differ" =~ ^[0-9]+$ ]] && ((differ <= $(pt 56) * $(pt 26) / 50)) ||
    fail "the window's close and minimise buttons after $1 are not as at the start ($differ pixels differ)"
  # The zoom button: drawn there (its ring at least), not the bar's bare colour.
  local drawn
  drawn=$(convert "$WORK/zoom.png" -fuzz 12% -fill black -opaque "$(convert "$WORK/zoom.png" -format '%[pixel:p{1,1}]' info:)" \
    -fill white +opaque black -format '%[fx:round(mean*w*h)]' info:)
  ((drawn >= $(pt 18) * $(pt 18) / 10)) || fail "the window's zoom button after $1 is not there ($drawn pixels drawn)"
}
root_black_at() {  # X Y: the bare root there (pure black)
  [[ "$(convert "$WORK/now.png" -crop "1x1+$1+$2" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:)" == 0,0,0 ]]
}
check_edge_to_edge() {  # WHEN
  outer
  [[ "$OX $OY $OW $OH" == "0 0 $SCREEN_W $SCREEN_H" ]] || fail "full screen after $1 is $OX $OY $OW $OH"
  local extents
  extents=$(xprop -id "$MAIN" _GTK_FRAME_EXTENTS 2>&1 || true)
  [[ "$extents" == *"not found"* || "$extents" == *"no such atom"* ]] || fail "full screen after $1 tells frame extents: $extents"
  # The title bar lies along the screen's top from edge to edge (a band round the content showed the
  # bare root at its ends; the photo's own letterbox below is as black as the root).
  shot "$WORK/now.png"
  local x
  for x in 1 $((SCREEN_W - 2)); do
    ! root_black_at "$x" "$(pt 10)" || fail "full screen after $1: the bare root shows at $x,$(pt 10), not the title bar"
  done
}
check_nothing_below() {  # WHEN: the row below the window is the bare root only
  outer
  local y=$((OY + OH)) lit
  ((y < SCREEN_H)) || return 0
  shot "$WORK/now.png"
  lit=$(convert "$WORK/now.png" -crop "${OW}x1+$OX+$y" +repage -fill white +opaque black \
    -format '%[fx:round(mean*w*h)]' info:)
  ((lit == 0)) || fail "after $1 $lit pixels of the window stay below it (row $y)"
}
extents_as_margin() {  # the frame's extents told are the shadow's margin, or none are told without one
  local extents
  extents=$(xprop -id "$MAIN" _GTK_FRAME_EXTENTS 2>&1 || true)
  if ((MARGIN)); then
    [[ "$extents" == *"= $MARGIN, $MARGIN, $MARGIN, $MARGIN" ]]
  else
    [[ "$extents" == *"not found"* || "$extents" == *"no such atom"* ]]
  fi
}
check_extents() {  # WHEN
  extents_as_margin || fail "after $1 the frame's extents told are not the margin ($MARGIN): $(xprop -id "$MAIN" _GTK_FRAME_EXTENTS 2>&1)"
}

wm_state() { /usr/bin/python3 scripts/lib/wm-state.py "$MAIN" "$@"; }
zoom_button() { content; echo $((CX + $(pt 65))) $((CY + $(pt 19))); }
# One step: the command given once, then the window settled and checked; EXPECT is what the frame
# must be afterwards ("start", "same", "screen", "larger-about-centre", "smaller", "any").
run_step() {  # STEP WHEN
  local cmd=$1 when=$2 before
  outer
  before="$OX $OY $OW $OH"
  local bcx=$((OX + OW / 2)) bcy=$((OY + OH / 2)) was_maximised=0 was_full=0
  maximised && was_maximised=1
  full_screen && was_full=1
  case "$cmd" in
    max) wm_state add maximized ;;
    unmax) wm_state remove maximized ;;
    f11) xdotool key F11 ;;
    zoom)
      read -r zx zy < <(zoom_button)
      click "$zx" "$zy"
      ;;
    shrink)  # the right edge halfway down, 2 points inside the painted edge, dragged in
      content
      drag $((CX + CW - $(pt 2))) $((CY + CH / 2)) $((CX + CW - $(pt 150))) $((CY + CH / 2))
      ;;
    outside)  # 16 points out from the left edge, in the shadow beyond the edge band, dragged along it
      content
      drag $((CX - $(pt 16))) $((CY + $(pt 100))) $((CX - $(pt 16))) $((CY + $(pt 200)))
      ;;
  esac
  # F11 is answered when the manager holds the other state, as a user watches for it: on a loaded
  # machine the program may still be busy before it takes the key, and the window standing still
  # that long said nothing of the answer (the walk went on and found the state of the press before).
  if [[ "$cmd" == f11 ]]; then
    turned() { if ((was_full)); then ! full_screen; else full_screen; fi; }
    wait_for 20 "full screen to turn $( ((was_full)) && echo off || echo on) after $when" turned
  fi
  settle "$when"
  away
  sleep 0.3
  outer
  local now="$OX $OY $OW $OH"
  case "$cmd" in
    f11)
      if full_screen; then
        check_edge_to_edge "$when"
        if ((was_maximised)); then FRAME_BEFORE_FULL=""; else FRAME_BEFORE_FULL=$before; fi
      else
        # Back to the frame it had before full screen, to the pixel (a manager keeps the frame it
        # gives back to the resize step of the hints: a frame an odd pixel wide came back a pixel
        # short, the old picture's line of pixels below and beside it).
        maximised || [[ -z "$FRAME_BEFORE_FULL" || "$now" == "$FRAME_BEFORE_FULL" ]] ||
          fail "leaving full screen after $when gave $now, not the frame before it ($FRAME_BEFORE_FULL)"
        check_nothing_below "$when"
      fi
      ;;
    max) maximised || [[ "$now" == "$before" ]] || fail "maximise after $when: neither maximised nor refused ($now)" ;;
    unmax | outside) [[ "$now" == "$before" || "$cmd" == unmax ]] || fail "$when moved the window: $before -> $now" ;;
    zoom)
      if ((was_maximised)); then
        # The manager's maximise undone: the size the window had before it.
        ! maximised && [[ "$OW $OH" == "$(cut -d' ' -f3,4 <<< "$START_BOX")" ]] ||
          fail "zoom of the maximised window after $when gave $now $(states)"
      elif [[ "$before" == "$START_BOX" ]]; then
        [[ "$now" == "$before" ]] || fail "zoom at the largest size moved the window: $before -> $now"
      else
        [[ "$OW $OH" == "$(cut -d' ' -f3,4 <<< "$START_BOX")" ]] || fail "zoom after $when gave $now, not the largest size"
        local dx=$((OX + OW / 2 - bcx)) dy=$((OY + OH / 2 - bcy))
        ((dx * dx + dy * dy <= 9)) || fail "zoom after $when moved the centre by $dx,$dy"
      fi
      ;;
    shrink) ((OW < $(cut -d' ' -f3 <<< "$before"))) || fail "a press on the painted edge did not resize ($before -> $now)" ;;
  esac
  full_screen || check_buttons "$when"
  full_screen || check_extents "$when"
  save_step "$(tr ' ' '-' <<< "$when")"
  ok "$when: $now $(states)"
}

# The table: each sequence starts and ends with the window as it opened.
SEQUENCES=(
  "max f11 f11 unmax"
  "f11 max f11 unmax"
  "zoom"
  "max zoom"
  "shrink zoom"
  "shrink f11 f11 zoom"
  "f11 f11"
)
((COMPOSITED)) && SEQUENCES+=("outside")
for sequence in "${SEQUENCES[@]}"; do
  done_steps=""
  for s in $sequence; do
    done_steps="${done_steps:+$done_steps }$s"
    run_step "$s" "$done_steps"
  done
  outer
  # Back where it opened (a manager may leave a restored window where it stood; the size is kept).
  [[ "$OW $OH" == "$(cut -d' ' -f3,4 <<< "$START_BOX")" ]] || fail "after \"$sequence\" the window is $OX $OY $OW $OH"
  START_BOX="$OX $OY $OW $OH"
done
# Without a compositor there is no shadow margin (nothing would show the shadow through; it stood as a
# dark band a press on which was a press on the window). One coming while the window is shown (a helper
# owns the compositor's selection, as a compositing manager does when it starts; it composites nothing)
# gives the window its margin round the content where it stood, and the manager its frame's extents;
# both go when the owner does. The buttons are found at the content's corner each time.
if ((!COMPOSITED)); then
  cm_owner=""
  stop_cm_owner() { [[ -z "$cm_owner" ]] || { kill "$cm_owner" 2> /dev/null; wait "$cm_owner" 2> /dev/null || true; }; }
  trap 'stop_cm_owner; screen_cleanup' EXIT
  cm_owned() { grep -q owned "$WORK/cm-owner.log" 2> /dev/null; }
  content
  held="$CX $CY $CW $CH"
  for turn in on off; do
    if [[ "$turn" == on ]]; then
      /usr/bin/python3 scripts/lib/cm-owner.py > "$WORK/cm-owner.log" 2>&1 &
      cm_owner=$!
      wait_for 10 "the compositor's selection to be owned ($(cat "$WORK/cm-owner.log" 2> /dev/null))" cm_owned
      MARGIN=$(pt 28)
    else
      stop_cm_owner
      cm_owner=""
      MARGIN=0
    fi
    wait_for 10 "the window to tell the frame's extents of a compositor turned $turn" extents_as_margin
    settle "a compositor turned $turn"
    away
    sleep 0.3
    content
    [[ "$CX $CY $CW $CH" == "$held" ]] || fail "a compositor turned $turn moved the content: $held -> $CX $CY $CW $CH"
    check_buttons "a compositor turned $turn"
    outer
    save_step "compositor-$turn"
    ok "a compositor turned $turn: the window $OX $OY $OW $OH, the content where it stood"
  done
fi
# A second photo, 16:9, where Qt's resize step is 2 pixels (1.5, 1.75): its largest size at 1.75
# (960 x 540 points) is an odd number of pixels high, which the manager keeps to the step (a zoom
# there moved the window 2 pixels).
if [[ "$S" == 1.5 || "$S" == 1.75 ]]; then
  start_with dandelions
  run_step zoom "dandelions: zoom"
fi
check_hints
walk_summary
echo "PASS: the window's buttons and frame held through ${#SEQUENCES[@]} sequences under $WM at $S"
