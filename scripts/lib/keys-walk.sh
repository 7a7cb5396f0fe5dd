# The keyboard and the quit question, as the walks press them (user-e2e.sh, wayland-e2e.sh); sourced
# after walk.sh, not run. What each key did is read from the program's own log (its trace lines), never
# by pressing again: each key is pressed once.
#   keys_single_image  the single image, its strength slider closed; sets nothing the caller reads
#   keys_gallery N     the gallery of N photos: the enhancement's progress and Select All
#   keys_quit_question the quit question asked (Ctrl+Q) and answered by Escape: the photos stay
# The caller defines dialog_shown/dialog_closed (X11 walks) or passes its own "question shown" test.

# The program's log: every Log.log under the walk's home, in order.
app_log() { find "$WORK/home" -name Log.log -exec cat {} + 2> /dev/null; }
log_count() { app_log | grep -c -- "$1" || true; }
# Waits for a line with TEXT beyond the COUNT seen before the key: log_grew SECONDS WHAT COUNT TEXT
log_grew() { local before=$3 text=$4; check "$1" "$2" eval '(($(log_count "$text") > before))'; }

keys_quit_question() {  # keys_quit_question SHOWN-TEST CLOSED-TEST
  local shown=$1 closed=$2 asked
  asked=$(log_count "quit question answered")
  xdotool key ctrl+q
  wait_for 10 "the quit question after Ctrl+Q" "$shown"
  save_step quit-question
  # Escape answers Cancel: the question goes, the program and its photos stay.
  xdotool key Escape
  wait_for 10 "the quit question to close on Escape" "$closed"
  log_grew 10 "the quit question answered Cancel (0) by Escape" "$asked" "quit question answered 0" &&
    ! exited && ok "Escape answered the quit question with Cancel: the program and its photos stay"
}

keys_single_image() {
  local before
  # Tab: the focus goes to a control, which shows its ring.
  before=$(log_count "focus ring:")
  xdotool key Tab
  log_grew 5 "Tab to give a control the focus with its ring" "$before" "focus ring:" &&
    ok "Tab moved the focus to a control with a ring: $(app_log | grep -- 'focus ring:' | tail -1 | sed 's/.*focus ring: //')"
  save_step tab-focus
  # The strength slider: opened, its knob clicked, then Home, End, Page Down and Left, each once.
  click "$STRENGTH_X" "$ROW_Y"
  wait_for 5 "the strength slider to open again" slider_open
  wait_for 10 "the strength slider to settle again" settled
  local knob=$((${FILL#* } - $(pt 8)))
  before=$(log_count "focus ring: slider")
  click "$knob" "$ROW_Y"
  log_grew 5 "a click on the knob to give the slider the keys" "$before" "focus ring: slider"
  local key value
  for key in Home:0 End:100 Page_Down:90 Left:89; do
    value=${key#*:} key=${key%%:*}
    before=$(log_count "strength slider: $value\$")
    xdotool key "$key"
    log_grew 5 "$key to move the strength slider to $value" "$before" "strength slider: $value\$" &&
      ok "$key moved the strength slider to $value"
  done
  save_step slider-keys
  xdotool key Escape
  wait_for 5 "the strength slider to close on Escape" slider_closed
  keys_quit_question dialog_shown no_dialog
  # Save As (Ctrl+Shift+S): the export's save dialog; Escape closes it.
  before=$(log_count "exportPhotos: to disk")
  xdotool key ctrl+shift+s
  wait_for 10 "the save dialog after Ctrl+Shift+S" dialog_shown
  log_grew 5 "Ctrl+Shift+S to start the export to disk" "$before" "exportPhotos: to disk" &&
    ok "Ctrl+Shift+S (Save As) opened the export's save dialog"
  save_step save-as-shortcut
  xdotool key Escape
  wait_for 10 "the save dialog to close on Escape" no_dialog
}

keys_gallery() {  # keys_gallery COUNT
  local n=$1 before
  # The gallery counts the photos still being enhanced while there are any (asked every 0.3 s: a
  # gallery whose thumbnails are enhanced within a tick may show no count at all) and ends at none.
  last_count() { app_log | grep -E "gallery: [0-9]+ of $n photos being enhanced" | tail -1 | sed 's/.*gallery: //'; }
  check 120 "the gallery's count of photos being enhanced to end at none" eval \
    '[[ -z "$(last_count)" || "$(last_count)" == "0 of $n photos being enhanced" ]]' &&
    ok "the gallery's progress: $(app_log | grep -cE "gallery: [1-9][0-9]* of $n") count(s) shown, none left at the end"
  before=$(log_count "selectAllPhotos: $n")
  xdotool key ctrl+a
  log_grew 5 "Ctrl+A to select every photo of the gallery" "$before" "selectAllPhotos: $n" &&
    ok "Ctrl+A selected all $n photos"
  save_step select-all
}
