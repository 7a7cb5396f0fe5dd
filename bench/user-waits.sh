#!/usr/bin/env bash
# What a user waits for, on the real program under Xvfb with openbox (a bench: it prints figures and
# never fails on a time).
#   bench/user-waits.sh photo BUILD [ROUNDS] [PEER...]
#     A 24 MP JPEG (6000 x 4000, made here) opened from the command line, each round in a fresh home:
#     from the launch to each step the program's log marks (paths handed over, the photo's first
#     picture on screen (the open screen's blurred one), preview begun,
#     loaded, processed, the screen's "Processed" state), and to the screen's last change (the
#     enhanced photo standing still, the curtain's animation over: solvane-frame-grab). Each PEER
#     (eog, gwenview) opens the same file in the same rounds, interleaved: the time of its screen's
#     last change is its first paint.
#   bench/user-waits.sh forty|twenty|heic|heic+twenty BUILD [ROUNDS]
#     Forty (or twenty) 12 MP JPEGs, or twenty 12 MP HEIC files (heif-enc -q 80 of the same picture),
#     or (heic+twenty) the HEIC and JPEG sets one after the other in each round,
#     4000 x 3000, each its own path, opened at once: the time until the gallery says none is left
#     being enhanced ("gallery: 0 of N"), the first count it told, the program's processor time
#     (user + system) then, per photo, its page faults per photo, and its peak resident memory (VmHWM).
#   bench/user-waits.sh slider BUILD [ROUNDS]
#     The strength slider's answer to the arrow keys (solvane_slider below): per key, from the key
#     going down to the first change on screen, the picture's change, and the screen's last change
#     before the next key. PRESSES (20) and GAP (1.2 s) set the keys.
#   bench/user-waits.sh batch BUILD [ROUNDS]
#     The same forty photos exported at full size through the application's batch export
#     (build/bench/bench_export_batch: the export manager, its tasks and writer): the wall time.
# BUILD is a build folder (build/Ombrel/Solvane, build/tools/frame-grab/solvane-frame-grab); give
# two (BUILD:BEFORE) to interleave a tree before with this one. The load (uptime) is printed with
# every round.
set -uo pipefail
MODE=${1:?photo or forty}
BUILDS=${2:?build folder}
ROUNDS=${3:-3}
shift $(($# < 3 ? $# : 3))
PEERS=("$@")
HERE="$(cd "$(dirname "$0")/.." && pwd)"
WORK=$(mktemp -d)
trap 'kill $WM $XVFB 2> /dev/null; rm -rf "$WORK"' EXIT
for tool in Xvfb openbox convert; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is missing"; exit 0; }
done

# SOLVANE_WALK_DISPLAY (a number) asks for that display instead of the first free one (a machine shared
# with other runs, each given its own displays).
if [[ -n "${SOLVANE_WALK_DISPLAY:-}" ]]; then
  Xvfb ":$SOLVANE_WALK_DISPLAY" -screen 0 1600x1000x24 -nolisten tcp 2> /dev/null &
  XVFB=$!
  for _ in $(seq 100); do DISPLAY=":$SOLVANE_WALK_DISPLAY" xprop -root > /dev/null 2>&1 && break; sleep 0.1; done
  echo "$SOLVANE_WALK_DISPLAY" > "$WORK/display"
else
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3> "$WORK/display" 2> /dev/null &
  XVFB=$!
fi
for _ in $(seq 100); do [[ -s "$WORK/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$WORK/display")"
HOME="$WORK/wm" XDG_CONFIG_HOME="$WORK/wm" openbox --sm-disable > /dev/null 2>&1 &
WM=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q window && break; sleep 0.1; done

now() { date +%s.%N; }
load() { cut -d' ' -f1 /proc/loadavg; }
# Seconds from the launch to a log line's time stamp ("2026-12-14 03:21:27.612 ...").
since() {  # since LAUNCH LINE
  local stamp
  stamp=$(cut -c1-23 <<< "$2")
  [[ -n "$stamp" ]] || { echo "-"; return; }
  awk -v a="$1" -v b="$(date -d "$stamp" +%s.%N)" 'BEGIN { printf "%.2f", b - a }'
}
first_line() { grep -m1 -E "$2" "$1" 2> /dev/null; }
# The lines of $LOG with TEXT; log_grew SECONDS COUNT TEXT waits for more than COUNT of them.
log_count() { grep -F -- "$1" "$LOG" 2> /dev/null; }
log_grew() {
  for _ in $(seq $(($1 * 20))); do
    (($(log_count "$3" | wc -l) > $2)) && return 0
    sleep 0.05
  done
  return 1
}

# The screen grabbed for GRAB_SECONDS (30) from the launch; prints the seconds from the launch to its
# last change (a screen standing still a while under load is not yet the end: the picture may come).
# Runs COMMAND... in the background (the launch time in $WORK/launch, the pid in $WORK/run.pid).
grab_until_still() {  # grab_until_still BUILD COMMAND...
  local grab="$1/tools/frame-grab/solvane-frame-grab" out="$WORK/grab" last
  shift
  rm -rf "$out"
  "$grab" "$out" --seconds "${GRAB_SECONDS:-30}" --half > "$WORK/grab.out" 2>&1 &
  local grabber=$!
  for _ in $(seq 200); do grep -q grabbing "$WORK/grab.out" && break; sleep 0.02; done
  now > "$WORK/launch"
  "$@" > "$WORK/run.out" 2>&1 &
  echo $! > "$WORK/run.pid"
  wait "$grabber"
  last=$(awk -F'\t' 'NR > 1 { t = $2 } END { print t + 0 }' "$out/index.tsv" 2> /dev/null)
  awk -v ms="${last:-0}" 'BEGIN { printf "%.2f", ms / 1000 }'
}

solvane_photo() {  # solvane_photo BUILD LABEL
  local home="$WORK/home-$RANDOM" still log
  mkdir -p "$home"
  still=$(SOLVANE_HOME="$home" TMPDIR="$WORK" QT_SCALE_FACTOR=1 grab_until_still "$1" "$1/Ombrel/Solvane" "$WORK/photo24.jpg")
  log="$home/data/Solvane/Group/Logs/Log.log"
  LAUNCH=$(cat "$WORK/launch")
  printf '%-8s load %-5s openFiles %s  shown blurred %s  preview begun %s  loaded %s  processed %s  Processed state %s  still %s\n' \
    "$2" "$(load)" \
    "$(since "$LAUNCH" "$(first_line "$log" 'application:openFiles')")" \
    "$(since "$LAUNCH" "$(first_line "$log" 'The open screen shows the photo blurred')")" \
    "$(since "$LAUNCH" "$(first_line "$log" 'Image will load before processing: photo24.jpg, type: 1')")" \
    "$(since "$LAUNCH" "$(first_line "$log" 'Image did load before processing: photo24.jpg, type: 1')")" \
    "$(since "$LAUNCH" "$(first_line "$log" 'Finished processing photo24.jpg, type: 1')")" \
    "$(since "$LAUNCH" "$(first_line "$log" 'Will enter export state: QVExportImageViewControllerState_Processed')")" \
    "$still"
  kill "$(cat "$WORK/run.pid")" 2> /dev/null
  sleep 0.5
}

peer_photo() {  # peer_photo BUILD PEER
  local still
  still=$(grab_until_still "$1" "$2" "$WORK/photo24.jpg")
  printf '%-8s load %-5s first paint (last change) %s\n' "$2" "$(load)" "$still"
  kill "$(cat "$WORK/run.pid")" 2> /dev/null
  sleep 0.5
}

solvane_set() {  # solvane_set BUILD LABEL FOLDER
  local home="$WORK/home-$RANDOM" log start pid peak cpu faults left="" first="" count
  count=$(find "$3" -type f | wc -l)
  mkdir -p "$home"
  log="$home/data/Solvane/Group/Logs/Log.log"
  start=$(now)
  SOLVANE_HOME="$home" TMPDIR="$WORK" QT_SCALE_FACTOR=1 "$1/Ombrel/Solvane" "$3"/* > "$WORK/run.out" 2>&1 &
  pid=$!
  for _ in $(seq 2400); do
    left=$(grep -m1 "gallery: 0 of $count photos being enhanced" "$log" 2> /dev/null)
    [[ -n "$left" ]] && break
    sleep 0.1
  done
  first=$(first_line "$log" "gallery: [1-9][0-9]* of $count photos being enhanced")
  peak=$(awk '/VmHWM/ { printf "%.2f", $2 / 1048576 }' "/proc/$pid/status" 2> /dev/null)
  # Fields 14 and 15 of the process's stat: user and system time of all its threads, in ticks.
  cpu=$(awk -v tick="$(getconf CLK_TCK)" -v n="$count" '{ printf "%.1f s, %.2f s a photo", ($14 + $15) / tick,
    ($14 + $15) / tick / n }' "/proc/$pid/stat" 2> /dev/null)
  # Field 10: the minor page faults of all its threads (fresh pages the kernel cleared and mapped).
  faults=$(awk -v n="$count" '{ printf "%d a photo", $10 / n }' "/proc/$pid/stat" 2> /dev/null)
  printf '%-12s load %-5s first count %s (%s)  none left %s  cpu %s  page faults %s  peak %s GiB\n' "$2" "$(load)" \
    "$(since "$start" "$first")" "$(sed -E "s/.*gallery: ([0-9]+ of $count).*/\\1/" <<< "$first")" \
    "$(since "$start" "$left")" "${cpu:--}" "${faults:--}" "${peak:--}"
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
}

# The strength slider's answer to the arrow keys, as a keyboard user feels it: the 24 MP photo opened
# from the command line; once the screen is in its "Processed" state and stands still, Tab until the
# focus ring is on the strength control and Space to open it (the keys go on to the slider), then
# PRESSES arrow keys (Left, then Right as many), each sent once, GAP seconds apart (the spinner that
# stands in for the icon after a change fades out over a second), while the window is grabbed; the
# grab marks each key as the X server sees it go down (bench/lib/key-answers.awk reads the marks).
solvane_slider() {  # solvane_slider BUILD LABEL
  local home="$WORK/home-$RANDOM" grab="$1/tools/frame-grab/solvane-frame-grab" pid grabber box rings moved
  local presses=${PRESSES:-20} gap=${GAP:-1.2} tabs=0
  mkdir -p "$home"
  LOG="$home/data/Solvane/Group/Logs/Log.log"
  SOLVANE_HOME="$home" TMPDIR="$WORK" QT_SCALE_FACTOR=1 "$1/Ombrel/Solvane" "$WORK/photo24.jpg" > "$WORK/run.out" 2>&1 &
  pid=$!
  if ! log_grew 60 0 "Will enter export state: QVExportImageViewControllerState_Processed"; then
    echo "$2: no \"Processed\" state in 60 s"
    kill "$pid"
    return
  fi
  "$grab" --wait-still 1500 --seconds 30 > /dev/null
  # Tab, each press once, until the ring is on the strength control.
  until log_count "focus ring:" | tail -1 | grep -q BoostSpringSlider || ((tabs++ == 12)); do
    rings=$(log_count "focus ring:" | wc -l)
    xdotool key Tab
    log_grew 3 "$rings" "focus ring:" || break
  done
  xdotool key space
  if ! log_grew 5 0 "focus ring: slider at"; then
    echo "$2: the slider did not get the keys (Tab $tabs times, then Space)"
    kill "$pid"
    return
  fi
  "$grab" --wait-still 1000 --seconds 10 > /dev/null
  box=$(xwininfo -id "$(xdotool getactivewindow)" | awk -F: '/Absolute upper-left X/ { x = $2 + 0 }
    /Absolute upper-left Y/ { y = $2 + 0 } /^ *Width:/ { w = $2 + 0 } /^ *Height:/ { h = $2 + 0 }
    END { print x "," y "," w "," h }')
  moved=$(log_count "strength slider:" | wc -l)
  rm -rf "$WORK/grab"
  "$grab" "$WORK/grab" --region "$box" --seconds 600 --half --mark-keys > "$WORK/grab.out" 2>&1 &
  grabber=$!
  for _ in $(seq 200); do grep -q grabbing "$WORK/grab.out" && break; sleep 0.02; done
  for i in $(seq "$presses"); do
    # Held 30 ms, so that the grab, which reads the keyboard between grabs, sees it down.
    xdotool key --delay 60 "$( ((i <= presses / 2)) && echo Left || echo Right)"
    sleep "$gap"
  done
  kill -INT "$grabber"
  wait "$grabber"
  moved=$(($(log_count "strength slider:" | wc -l) - moved))
  # The picture is what changes above the controls' row (44 points high, its middle 33 above the bottom).
  printf '%-8s load %-5s %s\n' "$2" "$(load)" "$(awk -v picture_rows=$((${box##*,} - 55)) -v presses="$presses" \
    -v moved="$moved" -f "$HERE/bench/lib/key-answers.awk" "$WORK/grab.out" "$WORK/grab/index.tsv")"
  kill "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
}

make_forty() {
  mkdir -p "$WORK/forty"
  convert "$HERE/Ombrel/Resources/Samples/forest-creek.jpg" -resize '4000x3000!' -attenuate 0.4 +noise Gaussian \
    -quality 90 "$WORK/forty/photo 01.jpg"
  for i in $(seq -w 2 40); do cp "$WORK/forty/photo 01.jpg" "$WORK/forty/photo $i.jpg"; done
}

# Twenty of the forty JPEGs, and the same picture as twenty HEIC files, as a phone saves them.
make_twenty() {
  make_forty
  mkdir -p "$WORK/twenty" "$WORK/heic"
  for i in $(seq -w 1 20); do cp "$WORK/forty/photo $i.jpg" "$WORK/twenty/photo $i.jpg"; done
  heif-enc -q 80 "$WORK/forty/photo 01.jpg" -o "$WORK/heic/photo 01.heic" > /dev/null
  for i in $(seq -w 2 20); do cp "$WORK/heic/photo 01.heic" "$WORK/heic/photo $i.heic"; done
}

make_photo24() {  # make_photo24 [CONVERT-OPTION...]
  convert "$HERE/Ombrel/Resources/Samples/dandelions.jpg" -resize '6000x4000!' "$@" -attenuate 0.4 +noise Gaussian \
    -quality 90 "$WORK/photo24.jpg"
}

IFS=: read -r -a TREES <<< "$BUILDS"
LABELS=("now" "before")
case "$MODE" in
  photo)
    make_photo24
    for round in $(seq "$ROUNDS"); do
      echo "round $round"
      for i in "${!TREES[@]}"; do solvane_photo "${TREES[$i]}" "${LABELS[$i]}"; done
      for peer in "${PEERS[@]}"; do
        command -v "$peer" > /dev/null && peer_photo "${TREES[0]}" "$peer"
      done
    done
    ;;
  forty | twenty | heic | heic+twenty)
    if [[ "$MODE" == forty ]]; then make_forty; else
      command -v heif-enc > /dev/null || { echo "SKIP: heif-enc is missing (libheif-examples)"; exit 0; }
      make_twenty
    fi
    read -r -a SETS <<< "${MODE//+/ }"
    for round in $(seq "$ROUNDS"); do
      echo "round $round"
      for i in "${!TREES[@]}"; do
        for set in "${SETS[@]}"; do
          solvane_set "${TREES[$i]}" "${LABELS[$i]}$( ((${#SETS[@]} > 1)) && echo " $set")" "$WORK/$set"
        done
      done
    done
    ;;
  slider)
    # Darkened to half its light: the enhancement of the photo as it is changes no pixel (the engine
    # finds nothing to do), of the dark one most pixels by tens of levels, so each step shows.
    make_photo24 -evaluate multiply 0.5
    for round in $(seq "$ROUNDS"); do
      echo "round $round"
      for i in "${!TREES[@]}"; do solvane_slider "${TREES[$i]}" "${LABELS[$i]}"; done
    done
    ;;
  batch)
    make_forty
    for round in $(seq "$ROUNDS"); do
      echo "round $round"
      for i in "${!TREES[@]}"; do
        printf '%-8s load %-5s ' "${LABELS[$i]}" "$(load)"
        SOLVANE_HOME="$WORK/home-$RANDOM" "${TREES[$i]}/bench/bench_export_batch" 40 --photos "$WORK/forty" |
          awk '/wall/ { wall = $2 } /peak memory/ { peak = $0; sub(/.*peak memory /, "", peak); sub(/ MB.*/, "", peak) }
            /written/ { written = $2 } END { printf "%s written in %s s, peak %s MB\n", written, wall, peak }'
      done
    done
    ;;
  *) echo "usage: $0 photo|forty|twenty|heic|heic+twenty|slider|batch BUILD[:BEFORE] [ROUNDS] [PEER...]"; exit 2 ;;
esac
