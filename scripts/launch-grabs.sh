#!/usr/bin/env bash
# Launches of the program with three photos on a loaded machine, each grabbed frame by frame from
# before the start until the gallery has settled: does the window ever stand with an area of its
# bare colour (17 18 20, what a window of ours shows where it is not painted)?
#   scripts/launch-grabs.sh [build-dir] [output-dir] [scale] [openbox|xfwm4|xfwm4-compositor] [launches]
# The load: two cores, each running five busy loops, with the program held to those two cores (the
# grabber, the X server and the window manager are not, and run ahead of the rest where that is
# allowed), as a desktop busy with other work is. A picture counts as
# bare when its bare pixels exceed both the first picture's (the empty screen) and the last's (the
# settled gallery) by 5 per mille of the screen (a 156 x 156 pixel block at 1.75): an empty box,
# not a few pixels of a photo. Per launch, summary.txt gives the time the bare pictures stood
# (a picture seen by one grab only counts until the next grab) and the frames log's request, answer
# and paint times (solvane.window.frames). Not run by ctest: it takes a minute a launch.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="$(cd "${1:-build}" && pwd)"
OUT="${2:-$BUILD/launch-grabs}"
S="${3:-1.75}"
WM="${4:-openbox}"
LAUNCHES="${5:-10}"
command -v Xvfb > /dev/null || { echo "SKIP: Xvfb is missing"; exit 77; }
command -v taskset > /dev/null || { echo "SKIP: taskset is missing"; exit 77; }
source scripts/lib/screen.sh
prepare_run "$OUT" xdotool
start_screen "$S" "$WM" ahead
GRAB="$BUILD/tools/frame-grab/solvane-frame-grab"
SAMPLES="$PWD/Ombrel/Resources/Samples"
mkdir -p "$WORK/photos"
cp "$SAMPLES/forest-creek.jpg" "$SAMPLES/dandelions.jpg" "$SAMPLES/mountain-path.jpg" "$WORK/photos/"
# The two busiest-free cores are the last two the caller may use.
mapfile -t CORES < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r a b; do
  seq "$a" "${b:-$a}"; done | tail -2)
LOADED="${CORES[0]},${CORES[1]}"
loops=()
stop_load() { ((${#loops[@]})) && kill "${loops[@]}" 2> /dev/null; loops=(); }
trap 'stop_load; screen_cleanup' EXIT
export QT_LOGGING_RULES="solvane.window.frames.debug=true"
{
  echo "launches of the program with three photos at $S under $WM, cores $LOADED loaded"
  echo "load before: $(uptime)"
} > "$OUT/summary.txt"
bare_launches=0 grown_launches=0
for i in $(seq "$LAUNCHES"); do
  for _ in 1 2 3 4 5 6 7 8 9 10; do taskset -c "$LOADED" sh -c 'while :; do :; done' & loops+=($!); done
  sleep 1
  dir="$OUT/launch-$i"
  "${UP[@]}" "$GRAB" "$dir" --seconds 60 --until-still 8000 --interval 20 --half --max-mb 1500 > "$WORK/grab.log" 2>&1 &
  grabber=$!
  until grep -q grabbing "$WORK/grab.log" 2> /dev/null; do sleep 0.02; done
  started=$(grep -o 'monotonic [0-9.]*' "$WORK/grab.log" | head -1 || true)
  taskset -c "$LOADED" "$BUILD/Ombrel/Solvane" "$WORK"/photos/*.jpg > "$WORK/solvane.log" 2>&1 &
  solvane=$!
  wait "$grabber" || true
  kill "$solvane" 2> /dev/null || true
  wait "$solvane" 2> /dev/null || true
  solvane=""
  stop_load
  cp "$WORK/grab.log" "$dir/grab.log"
  cp "$WORK/solvane.log" "$dir/solvane.log"
  # Bare pictures: more bare pixels than both the first and the last picture, by 5 per mille.
  verdict=$(awk -F'\t' 'NR == 2 { first = $8 } NR > 1 { last = $8; bare[NR] = $8; shown[NR] = $3; at[NR] = $2 }
    END { base = (first > last ? first : last) + 5; n = 0; ms = 0; worst = 0
      for (r in bare) if (bare[r] > base) { n++; ms += shown[r]; if (bare[r] > worst) worst = bare[r]
        if (from == "" || at[r] < from) from = at[r] }
      printf "%d %.0f %d %s", n, ms, worst, (from == "" ? "-" : from) }' "$dir/index.tsv")
  read -r n ms worst from <<< "$verdict"
  # Whether the window grew to the gallery while grabbed: a frame sent at another size than the first.
  sizes=$(awk '$3 == "send" { print $5 }' "$dir/solvane.log" | sort -u | wc -l)
  grew=no
  ((sizes > 1)) && grew=yes && grown_launches=$((grown_launches + 1))
  ((n > 0)) && bare_launches=$((bare_launches + 1))
  ahead=$(grep -o 'drawn ahead [0-9x]* in [0-9.]* ms' "$dir/solvane.log" | head -1 || true)
  echo "launch $i ($started): grew $grew; $n bare pictures standing $ms ms (worst $worst per mille, from $from ms) ${ahead}" |
    tee -a "$OUT/summary.txt"
  sleep 1
done
echo "load after: $(uptime)" >> "$OUT/summary.txt"
echo "launches with a bare area: $bare_launches of $LAUNCHES ($grown_launches grew to the gallery within the grabs)" |
  tee -a "$OUT/summary.txt"
