# The tests a ctest run skipped, each by name with the reason it gave; sourced, not run (scripts/test.sh,
# scripts/sanitize.sh). Run in the build folder after ctest (suite_skips takes the folder).
#   report_skips CTEST-OUTPUT: prints "skipped: NAME: REASON" a line; fails when a walk (a test labelled
#   "walk": it drives the real program on its own screen) was among them.
# The reason is what the test said: a GoogleTest case's GTEST_SKIP message, a script's "SKIP: ..." line,
# else its output's last line (the full output of every test is in Testing/Temporary/LastTest.log).
skip_reasons() {  # skip_reasons LASTTEST-LOG: "NAME<tab>REASON" for every test whose output says why it skipped
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); inside = 0; reason = ""; last = ""; next }
    /^Output:$/ { inside = 1; getline; next }
    inside && /^<end of output>$/ {
      inside = 0
      if (reason == "") reason = last
      print name "\t" reason
      next
    }
    inside {
      if (taking) { if ($0 ~ /^\[  SKIPPED \]/) taking = 0; else if (reason == "") reason = $0; else reason = reason " " $0 }
      else if ($0 ~ /: Skipped$/) taking = 1
      else if ($0 ~ /^SKIP: / && reason == "") reason = substr($0, 7)
      if ($0 != "") last = $0
    }' "$1"
}
report_skips() {
  local names
  names=$(awk '/^The following tests did not run:/ { on = 1; next } on && /^\t/ && /\((Skipped|Disabled)\)$/ {
      sub(/^\t *[0-9]+ - /, ""); sub(/ \((Skipped|Disabled)\)$/, ""); print }' "$1")
  [[ -n "$names" ]] || { echo "Skipped tests: none"; return 0; }
  local reasons walks name reason walk_skipped=0
  reasons=$(skip_reasons Testing/Temporary/LastTest.log 2> /dev/null || true)
  # ctest -N writes a LastTest.log of its own (empty): the run's, which a reader and suite_skips read
  # after this, is put back.
  local kept
  kept=$(mktemp)
  cp Testing/Temporary/LastTest.log "$kept" 2> /dev/null || true
  walks=$(ctest -N -L '^walk$' 2> /dev/null | sed -n 's/^ *Test *#[0-9]*: //p')
  [[ -s "$kept" ]] && cp "$kept" Testing/Temporary/LastTest.log
  rm -f "$kept"
  echo "Skipped tests ($(grep -c . <<< "$names")):"
  while IFS= read -r name; do
    reason=$(awk -F'\t' -v n="$name" '$1 == n { r = $2 } END { print r }' <<< "$reasons")
    if grep -qxF "$name" <<< "$walks"; then
      echo "  skipped: $name: ${reason:-no reason given} (a walk: deps.sh installs everything it needs, so this fails the run)"
      walk_skipped=1
    else
      echo "  skipped: $name: ${reason:-no reason given}"
    fi
  done <<< "$names"
  ((walk_skipped == 0))
}
# suite_skips DIR: the tests that skipped inside a suite run as one process (each GoogleTest suite is one
# ctest test: cmake/GTestSuites.cmake), each by name with the reason it gave; ctest itself sees such a
# suite pass.
suite_skips() {
  local found
  found=$(awk '
    /^\[ RUN      \] / { reason = ""; taking = 0; next }
    /: Skipped$/ { taking = 1; next }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
      name = $0; sub(/^\[  SKIPPED \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name)
      print "  skipped: " name ": " (reason == "" ? "no reason given" : reason); taking = 0; next
    }
    taking && $0 != "" { reason = (reason == "" ? $0 : reason " " $0) }' "$1/Testing/Temporary/LastTest.log")
  if [[ -n "$found" ]]; then
    echo "Tests skipped inside their suites ($(grep -c . <<< "$found")):"
    echo "$found"
  fi
}
