# Each stage of a long command timed, so that its log shows where the time goes: the wall time and the
# CPU time of every process the stage ran (on a shared machine, CPU time is the figure that holds).
# Sourced, not run (scripts/test.sh, scripts/sanitize.sh).
#   stage_begin; ...; stage_end NAME   prints "time: NAME: W s wall, C CPU s"
_stage_cpu() {  # sets _stage_now to the CPU milliseconds this shell's finished children used so far
  local file
  file="$(mktemp)"
  # `times` must run in this shell itself (not in a $(...) subshell) to see this shell's children.
  times > "$file"
  # Its last line, "0m12.345s 0m1.234s": the children's user and system time.
  _stage_now=$(tail -1 "$file" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub(/s$/, "", p[2]);
    t += p[1] * 60 + p[2] } printf "%.0f", t * 1000 }')
  rm -f "$file"
}
stage_begin() {
  _stage_wall=$SECONDS
  _stage_cpu
  _stage_cpu0=$_stage_now
}
stage_end() {
  _stage_cpu
  echo "time: $1: $((SECONDS - _stage_wall)) s wall, $(((_stage_now - _stage_cpu0 + 500) / 1000)) CPU s"
}
