# The screen's answer to each key of a grab (solvane-frame-grab's output, then its index.tsv): a key
# is a mark ("mark mN at T ms"); its answer is the frames grabbed after it and before the next mark.
# Per key: the first change (the knob), the picture's last change (a frame whose changed rows begin
# above row -v picture_rows) and the last change of all; printed as median (range) over the keys,
# with how many of (-v presses) keys were seen, how many changed the picture and (-v moved) how many
# moved the slider by the program's log.
function sorted(a, n,    i, j, t) {
  for (i = 2; i <= n; i++)
    for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
}
function figures(a, n) {  # median (min-max)
  if (n == 0) return "-"
  sorted(a, n)
  return sprintf("%.0f ms (%.0f-%.0f)", n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2, a[1], a[n])
}
FNR == NR { if ($1 == "mark") at[++marks] = $4; next }
FNR > 1 && $9 != "-" {
  k = substr($9, 2) + 0
  if (!(k in first)) first[k] = $2 - at[k]
  last[k] = $2 - at[k]
  if ($5 + 0 < picture_rows) picture[k] = $2 - at[k]
}
END {
  for (k = 1; k <= marks; k++) {
    if (k in first) { f[++nf] = first[k]; l[++nl] = last[k] }
    if (k in picture) p[++np] = picture[k]
  }
  printf "%d of %d keys seen: first change %s, picture %s on %d keys, last change %s; ", marks, presses,
    figures(f, nf), figures(p, np), np, figures(l, nl)
  printf "%d keys changed nothing; slider moved %d times", marks - nf, moved
}
