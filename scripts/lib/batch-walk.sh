# Many photos at once, as user-e2e.sh walks them: the gallery's progress while forty photos are
# enhanced, then a batch export of them cancelled once. Sourced after walk.sh, keys-walk.sh and
# user-e2e.sh's own helpers (export_gallery, done_once, geometry); not run. What the program did is
# read from its log (its trace lines) and from the files it wrote; the one press (CANCEL) is found on
# the screen and made once.
#   batch_progress DIR    forty photos made in DIR and handed over to the gallery
#   batch_cancelled DIR   the gallery exported into DIR, CANCEL pressed once after the first photo

# Forty photos of 4800 x 3200 or so (three made from the samples, each copied under names of its
# own: the program knows a photo by its path): large enough that enhancing the cells on screen takes
# the gallery some seconds, so that its count shows while photos are left.
make_forty() {  # make_forty DIR
  local i src
  mkdir -p "$1"
  for src in dandelions forest-creek mountain-path; do
    convert "$SAMPLES/$src.jpg" -resize 4800x -quality 90 "$WORK/large-$src.jpg"
  done
  for i in $(seq -w 1 40); do
    case $((10#$i % 3)) in
      0) src=dandelions ;; 1) src=forest-creek ;; *) src=mountain-path ;;
    esac
    cp "$WORK/large-$src.jpg" "$1/many $i.jpg"
  done
}

# The program's log from line FROM on (what it wrote since then).
log_since() { app_log | tail -n +"$((BATCH_FROM + 1))"; }
# The first count told since the hand-over with photos left: "N TOTAL".
first_count() {
  log_since | grep -E "gallery: [1-9][0-9]* of [0-9]+ photos being enhanced" | head -1 |
    sed -E 's/.*gallery: ([0-9]+) of ([0-9]+) .*/\1 \2/'
}
counted() { BATCH_TOTAL=$(first_count | cut -d' ' -f2); [[ -n "$BATCH_TOTAL" ]]; }
last_count_is_none() {
  [[ "$(log_since | grep -E "gallery: [0-9]+ of $BATCH_TOTAL photos being enhanced" | tail -1)" == *"gallery: 0 of $BATCH_TOTAL photos"* ]]
}

batch_progress() {
  local dir=$1
  make_forty "$dir"
  BATCH_FROM=$(app_log | wc -l) BATCH_TOTAL=""
  "$SOLVANE" "$dir"/*.jpg >> "$OUT/solvane.log" 2>&1 || fail "the forty photos were not handed over"
  if ! check 60 "the gallery to count the photos being enhanced after forty were handed over" counted; then
    return 0
  fi
  save_step forty-photos-progress
  ok "the gallery counts the photos being enhanced: $(log_since | grep "gallery progress shown: \"Enhancing" | head -1 | sed -E 's/.*shown: ("[^"]*").*/\1/')"
  check 240 "the count of photos being enhanced to reach none of $BATCH_TOTAL" last_count_is_none || return 0
  # Each count the window showed names as many marked photos as it counts; the last says nothing (the
  # progress hidden) and marks none.
  local shown bad=0 n names line
  shown=$(log_since | grep "gallery progress shown: " | sed -E 's/.*gallery progress shown: //')
  while IFS= read -r line; do
    [[ -n "$line" ]] || continue
    if [[ "$line" =~ ^\"Enhancing\ photos:\ ([0-9]+)\ of\ $BATCH_TOTAL\ left\"\;\ marked:\ (.*)$ ]]; then
      n=${BASH_REMATCH[1]} names=${BASH_REMATCH[2]}
      if [[ "$names" == none ]] || (($(awk -F' [|] ' '{ print NF }' <<< "$names") != n)); then
        echo "FAIL: the gallery said $n photos are left but marked: $names"
        bad=1
      fi
    elif [[ "$line" != '""; marked: none' ]]; then
      echo "FAIL: a progress line of another count than $BATCH_TOTAL photos: $line"
      bad=1
    fi
  done <<< "$shown"
  if [[ "$(tail -1 <<< "$shown")" != '""; marked: none' ]]; then
    echo "FAIL: the progress still shown at the end: $(tail -1 <<< "$shown")"
    bad=1
  fi
  if ((bad)); then
    failures=$((failures + 1))
  else
    ok "the progress went down to none of $BATCH_TOTAL: $(grep -c Enhancing <<< "$shown") counts shown, each with its photos marked"
  fi
  save_step forty-photos-enhanced
}

# Every file in DIR decodes whole (a JPEG cut short is reported by ImageMagick as a warning, which
# -regard-warnings makes an error).
all_decode() {  # all_decode DIR
  local f
  for f in "$1"/*; do
    identify -regard-warnings "$f" > /dev/null 2>&1 || { echo "FAIL: $(basename "$f") does not decode whole"; return 1; }
  done
}
written_count() { app_log | grep -cE "export wrote [0-9]+ of" || true; }

batch_cancelled() {
  local dir=$1 wrote stopped said files
  mkdir -p "$dir"
  wrote=$(written_count)
  stopped=$(log_count "export stopped after the cancel")
  export_gallery "$dir"
  # The export runs: its progress view (CANCEL at the bottom right) and a first photo written.
  wait_for 30 "the batch export's progress view" export_view_now "in progress"
  wait_for 120 "a first photo of the batch written" eval '(($(written_count) > wrote))'
  shot "$WORK/now.png"
  pill "$WORK/now.png"
  ((PILL_W > 0)) || fail "no CANCEL button at the bottom right during the export"
  save_step batch-in-progress
  click "$PILL_X" $((Y + HEIGHT - $(pt 33)))
  # Nothing more is written once the program says so; then the end view's words and the files agree.
  wait_for 30 "the export to stop after CANCEL (pressed once)" eval \
    "((\$(log_count 'export stopped after the cancel') > stopped))"
  save_step batch-cancelled
  files=$(find "$dir" -mindepth 1 -maxdepth 1 | wc -l)
  said=$(app_log | grep "export end view says: " | tail -1 | sed 's/.*export end view says: //')
  stopped=$(app_log | grep "export stopped after the cancel" | tail -1 | sed -E 's/.*: ([0-9]+) photos written/\1/')
  # How many the export was asked to write, as it counted them.
  local asked
  asked=$(app_log | grep -E "export wrote [0-9]+ of [0-9]+" | tail -1 | sed -E 's/.* of ([0-9]+).*/\1/')
  local expected="Export cancelled: $files photos were written to $dir"
  ((files == 1)) && expected="Export cancelled: 1 photo was written to $dir"
  if [[ "$said" == "$expected" && "$stopped" == "$files" ]] && ((files >= 1 && files < ${asked:-0})) && all_decode "$dir"; then
    ok "CANCEL stopped the batch: \"$said\"; $files whole photos in the folder, nothing else"
  else
    echo "FAIL: after CANCEL the end view says \"$said\", the program counts $stopped written, the folder holds $files: $(ls -A "$dir" | tr '\n' '|')"
    failures=$((failures + 1))
  fi
  done_once "after the cancelled export"
}
