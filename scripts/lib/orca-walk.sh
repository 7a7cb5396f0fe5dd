# The steps of the Orca walk (scripts/orca-e2e.sh); sourced, not run. The caller sets ORCA_LOG (Orca's
# debug file) and WORK (SOLVANE_HOME under it holds the program's log). Every key is pressed once;
# each wait is on a condition with a limit (stretched by USER_E2E_PATIENCE on a loaded machine).
# What Orca said after each key is printed, so a run's output is the screen reader's account of it.
ORCA_PATIENCE=${USER_E2E_PATIENCE:-4}
orca_failures=0
orca_mark=0

# Orca's log is followed by one reader for the whole walk (follow_orca, once Orca writes it): it
# passes on each utterance (without the echo of the keys pressed, those end in a space: "tab ",
# "space ", and without a closing full stop) and each object Orca is told is showing, with the byte
# offset its line starts at; the walk keeps them in SAID ("S text", "T line") and SAID_AT. A mark is
# the log's length when it is taken: what starts at or after it came after. A poll costs no process:
# reading the log anew at each poll (a few processes a tenth of a second, the log megabytes long by
# Save As) took the walk seconds a key on a loaded machine, and the CPU from Orca and the program.
SAID=()
SAID_AT=()
orca_partial=""
follow_orca() {
  exec {orca_follow}< <(tail --pid=$$ -c +1 -F "$ORCA_LOG" 2> /dev/null | mawk -W interactive '
    { at = pos; pos += length($0) + 1 }
    /SPEECH OUTPUT: / {
      if (sub(/^.*SPEECH OUTPUT: \047/, "") && sub(/\047 *\{.*$/, "") && !/ $/) { sub(/\.$/, ""); print "S " at " " $0 "\037" }
      next
    }
    /showing for / { print "T " at " " $0 "\037" }')
}
# Each line the reader passes on ends in a unit separator (\037): bash's read can strike its time
# limit after it took a line's newline, and hands the whole line back as if cut short. The separator
# tells a whole line from a part of one, so no line is ever glued to the next.
keep_said() {
  local rest=${1#* }
  SAID_AT+=("${rest%% *}")
  SAID+=("${1%% *} ${rest#* }")
}
# take_said SECONDS: what the reader passed on, waiting up to SECONDS for the first of it.
take_said() {
  local line wait=$1
  [[ -n ${orca_follow:-} ]] || { sleep "$wait"; return 0; }  # not following yet
  while :; do
    if IFS= read -r -t "$wait" -u "$orca_follow" line; then
      line=$orca_partial$line
      orca_partial=""
      # An empty line is the newline of one already kept whole when the limit struck before it.
      [[ -z $line ]] || keep_said "${line%$'\037'}"
      wait=0.01
    else
      (($? > 128)) || return 0
      line=$orca_partial$line
      orca_partial=""
      if [[ $line == *$'\037' ]]; then
        keep_said "${line%$'\037'}"
      else
        # Timed out partway through a line (a loaded machine): its start is kept for the rest.
        orca_partial=$line
      fi
      return 0
    fi
  done
}
# take_for MICROSECONDS: what the reader passes on over that time.
take_for() {
  local end=$((${EPOCHREALTIME/[.,]/} + $1)) now
  while now=${EPOCHREALTIME/[.,]/} && ((now < end)); do take_said 0.05; done
}
log_size() { stat -c %s "$ORCA_LOG" 2> /dev/null || echo 0; }
mark_now() { orca_mark=$(log_size); }
# Sets `from` to the first entry taken that starts at or after the mark (the newest are last).
entries_from() {
  from=${#SAID[@]}
  while ((from > 0 && SAID_AT[from - 1] >= $1)); do from=$((from - 1)); done
}
# What Orca spoke after the mark, one utterance a line.
spoken_since() {
  local from
  entries_from "$1"
  for ((; from < ${#SAID[@]}; from++)); do [[ ${SAID[from]} != "S "* ]] || printf '%s\n' "${SAID[from]#S }"; done
  return 0
}
# wait_until SECONDS TEST...: true once the test holds, false after the limit (the clock bash's own,
# in microseconds; between tests, what Orca says is taken as it comes).
wait_until() {
  local seconds=$1 now=${EPOCHREALTIME/[.,]/} end
  shift
  end=$((now + seconds * 1000000 * ORCA_PATIENCE))
  until "$@"; do
    now=${EPOCHREALTIME/[.,]/}
    ((now > end)) && return 1
    take_said 0.1
  done
}
orca_fail() {
  echo "FAIL: $1"
  orca_failures=$((orca_failures + 1))
}
said_matches() {
  local from
  entries_from "$1"
  for ((; from < ${#SAID[@]}; from++)); do [[ ${SAID[from]} == "S "* && ${SAID[from]#S } =~ $2 ]] && return 0; done
  return 1
}
quote_spoken() { spoken_since "$1" | sed 's/.*/"&"/' | paste -sd ' ' -; }

wait_in_log() {  # wait_in_log SECONDS WHAT TEXT: Orca's log has the text
  wait_until "$1" grep -q -- "$3" "$ORCA_LOG" || { echo "FAIL: $2 (no \"$3\" in its log)"; exit 1; }
}
app_log() { find "$WORK/home" -name Log.log -exec cat {} + 2> /dev/null; }
app_log_has() { app_log | grep -Eq -- "$1"; }
wait_app_log() {  # wait_app_log SECONDS WHAT REGEX: the program logged it
  wait_until "$1" app_log_has "$3" || orca_fail "$2 (the program did not log /$3/)"
}

# log_lines FROM TO REGEX: how many lines of Orca's log between two marks match (the events it was
# sent are in it, a line each: "object:property-change:accessible-name for [combo box | ...]").
log_lines() { tail -c +$(($1 + 1)) "$ORCA_LOG" | head -c $(($2 - $1)) | grep -Ec -- "$3" || true; }
# at_most WHAT COUNT MOST: a count within its bound.
at_most() {
  if (($2 <= $3)); then echo "ok   $1: $2"; else orca_fail "$1: $2, more than $3"; fi
}

# heard SECONDS WHAT LINE REGEX: Orca says something that matches, after the log's line LINE.
heard() {
  if wait_until "$1" said_matches "$3" "$4"; then
    echo "ok   $2: $(quote_spoken "$3")"
  else
    orca_fail "$2: Orca said $(quote_spoken "$3" | sed 's/^$/nothing/'), not /$4/"
  fi
}
said_at_start() { mark_now; }

# press KEY REGEX [SECONDS]: the key, once; Orca then says something that matches.
press() {
  mark_now
  xdotool key "$1"
  heard "${3:-5}" "$1" "$orca_mark" "$2"
}
# said_next WHAT LINE FIRST NEXT: after the log's line LINE, Orca said something matching FIRST and,
# as its next utterance, something matching NEXT (a combo box's caption, then its chosen item).
said_pair() {
  local first="" line
  while IFS= read -r line; do
    [[ -n $first && $line =~ $3 ]] && return 0
    first=""
    [[ $line =~ $2 ]] && first=1
  done < <(spoken_since "$1")
  return 1
}
said_next() {
  if wait_until 5 said_pair "$2" "$3" "$4"; then
    echo "ok   $1: $(spoken_since "$2" | grep -E -A1 -- "$3" | head -2 | sed 's/.*/"&"/' | paste -sd ' ' -)"
  else
    orca_fail "$1: Orca said $(quote_spoken "$2" | sed 's/^$/nothing/'), not /$3/ then /$4/"
  fi
}
# said_first WHAT LINE REGEX: the first thing Orca said after the log's line LINE matches (nothing
# came before it).
said_first() {
  local first
  first=$(spoken_since "$2" | head -1)
  if [[ $first =~ $3 ]]; then
    echo "ok   $1: \"$first\""
  else
    orca_fail "$1: Orca said $(quote_spoken "$2" | sed 's/^$/nothing/'), first not /$3/"
  fi
}
# never_said WHAT LINE REGEX: nothing Orca said after the log's line LINE matches.
never_said() {
  if said_matches "$2" "$3"; then
    orca_fail "$1: Orca said \"$(spoken_since "$2" | grep -E -m1 -- "$3")\""
  else
    echo "ok   $1: nothing said matches /$3/"
  fi
}
# says_also WHAT REGEX: after the last key Orca also says this.
says_also() { heard 10 "$1" "$orca_mark" "$2"; }

# key_until MAX KEY NAME: KEY, once a stop, until Orca names NAME: every stop on the way is spoken
# (a stop that says nothing fails), at most MAX of them (Tab through a window, an arrow down a menu).
key_until() {
  local i
  for ((i = 1; i <= $1; i++)); do
    mark_now
    xdotool key "$2"
    if ! wait_until 5 said_matches "$orca_mark" '.'; then
      orca_fail "$2 $i toward $3: Orca said nothing"
      continue
    fi
    # What follows the first words of a stop (its state, its value) comes a moment later.
    take_for 500000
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
