# The steps of the Orca walk (scripts/orca-e2e.sh); sourced, not run. The caller sets ORCA_LOG (Orca's
# debug file) and WORK (SOLVANE_HOME under it holds the program's log). Every key is pressed once;
# each wait is on a condition with a limit (stretched by USER_E2E_PATIENCE on a loaded machine).
# What Orca said after each key is printed, so a run's output is the screen reader's account of it.
ORCA_PATIENCE=${USER_E2E_PATIENCE:-4}
orca_failures=0
orca_mark=0

# The log's length in bytes: what Orca says after a key is what comes after it. A mark is a byte
# offset, read from there with a seek: counting lines read the whole log (megabytes by Save As) at
# every poll, and on a loaded machine the walk's own polls took seconds a key from Orca and the program.
log_size() { stat -c %s "$ORCA_LOG" 2> /dev/null || echo 0; }
# What Orca spoke after the mark, one utterance a line, without the echo of the keys pressed (those
# end in a space: "tab ", "space ") and without a closing full stop. Read from the mark's last byte,
# whose line is left out: a line cut by the mark was written before it.
spoken_since() {
  tail -c +"$(($1 > 0 ? $1 : 1))" "$ORCA_LOG" 2> /dev/null | awk -v whole="$(($1 == 0))" '
    (NR > 1 || whole) && sub(/^.*SPEECH OUTPUT: \047/, "") && sub(/\047 *\{.*$/, "") && !/ $/ { sub(/\.$/, ""); print }' || true
}
# wait_until SECONDS TEST...: true once the test holds, false after the limit.
# (The clock is bash's own, in microseconds: no process a poll.)
wait_until() {
  local seconds=$1 now=${EPOCHREALTIME/[.,]/} end
  shift
  end=$((now + seconds * 1000000 * ORCA_PATIENCE))
  until "$@"; do
    now=${EPOCHREALTIME/[.,]/}
    ((now > end)) && return 1
    sleep 0.1
  done
}
orca_fail() {
  echo "FAIL: $1"
  orca_failures=$((orca_failures + 1))
}
said_matches() { spoken_since "$1" | grep -Eq -- "$2"; }
quote_spoken() { spoken_since "$1" | sed 's/.*/"&"/' | paste -sd ' ' -; }

wait_in_log() {  # wait_in_log SECONDS WHAT TEXT: Orca's log has the text
  wait_until "$1" grep -q -- "$3" "$ORCA_LOG" || { echo "FAIL: $2 (no \"$3\" in its log)"; exit 1; }
}
app_log() { find "$WORK/home" -name Log.log -exec cat {} + 2> /dev/null; }
app_log_has() { app_log | grep -Eq -- "$1"; }
wait_app_log() {  # wait_app_log SECONDS WHAT REGEX: the program logged it
  wait_until "$1" app_log_has "$3" || orca_fail "$2 (the program did not log /$3/)"
}

# heard SECONDS WHAT LINE REGEX: Orca says something that matches, after the log's line LINE.
heard() {
  if wait_until "$1" said_matches "$3" "$4"; then
    echo "ok   $2: $(quote_spoken "$3")"
  else
    orca_fail "$2: Orca said $(quote_spoken "$3" | sed 's/^$/nothing/'), not /$4/"
  fi
}
said_at_start() { orca_mark=$(log_size); }

# press KEY REGEX [SECONDS]: the key, once; Orca then says something that matches.
press() {
  orca_mark=$(log_size)
  xdotool key "$1"
  heard "${3:-5}" "$1" "$orca_mark" "$2"
}
# said_next WHAT LINE FIRST NEXT: after the log's line LINE, Orca said something matching FIRST and,
# as its next utterance, something matching NEXT (a combo box's caption, then its chosen item).
said_pair() { spoken_since "$1" | grep -E -A1 -- "$2" | tail -n +2 | grep -Eq -- "$3"; }
said_next() {
  if wait_until 5 said_pair "$2" "$3" "$4"; then
    echo "ok   $1: $(spoken_since "$2" | grep -E -A1 -- "$3" | head -2 | sed 's/.*/"&"/' | paste -sd ' ' -)"
  else
    orca_fail "$1: Orca said $(quote_spoken "$2" | sed 's/^$/nothing/'), not /$3/ then /$4/"
  fi
}
# press_told KEY WHAT REGEX: the key, once; Orca is then told something matching REGEX (an event in
# its log, for what a screen reader is told but does not speak: a menu shown with no row chosen).
told_since() { tail -c +"$(($1 > 0 ? $1 : 1))" "$ORCA_LOG" 2> /dev/null | sed 1d | grep -Eq -- "$2"; }
press_told() {
  orca_mark=$(log_size)
  xdotool key "$1"
  if wait_until 5 told_since "$orca_mark" "$3"; then
    echo "ok   $1: $2"
  else
    orca_fail "$1: $2 (Orca was told no /$3/)"
  fi
}
# says_also WHAT REGEX: after the last key Orca also says this.
says_also() { heard 10 "$1" "$orca_mark" "$2"; }

# key_until MAX KEY NAME: KEY, once a stop, until Orca names NAME: every stop on the way is spoken
# (a stop that says nothing fails), at most MAX of them (Tab through a window, an arrow down a menu).
key_until() {
  local i
  for ((i = 1; i <= $1; i++)); do
    orca_mark=$(log_size)
    xdotool key "$2"
    if ! wait_until 5 said_matches "$orca_mark" '.'; then
      orca_fail "$2 $i toward $3: Orca said nothing"
      continue
    fi
    # What follows the first words of a stop (its state, its value) comes a moment later.
    sleep 0.5
    echo "ok   $2 $i: $(quote_spoken "$orca_mark")"
    said_matches "$orca_mark" "$3" && return 0
  done
  orca_fail "$3 not reached in $1 stops of $2"
}
tab_until() { key_until "$1" Tab "$2"; }

finish_walk() {
  echo "--- Orca's speech in this run: $(grep -c "SPEECH OUTPUT" "$ORCA_LOG" || true) utterances (log $ORCA_LOG)"
  if ((orca_failures > 0)); then
    echo "$orca_failures step(s) failed"
    exit 1
  fi
  echo "ok   every key of the walk was spoken"
}
