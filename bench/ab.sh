#!/usr/bin/env bash
# A/B comparison of two builds of the codec, in-process timings, alternated.
#
# Runs two tavrix_bench binaries (OLD and NEW, e.g. one built from main and one from a branch)
# on the same files in one loop: pair after pair, file after file, both binaries back to back,
# the order swapped every pair, so that both see the same machine load. Each run times the
# codec calls alone (tavrix_bench -n RUNS FILE) and reports their median CPU time as MB/s; the
# result per file and direction is the median over the pairs of NEW's speed / OLD's speed,
# with the spread of the pair ratios. Before the loop it checks that both builds write the same
# stream for every file (tavrix_bench file compress).
#
# Works with any tavrix_bench that prints the usual table (its "total" row is parsed), so a
# binary from an older commit can be OLD.
set -euo pipefail

usage() {
  cat <<EOF
usage: bench/ab.sh [-p PAIRS] [-n RUNS] [-c | -d] [-w] [--no-check] OLD_BENCH NEW_BENCH FILE...

  -p N        pairs of runs (default 7; at least 5 for a claim)
  -n N        timed codec calls per direction inside each run (default 1; the run's median)
  -c | -d     time compression only / decompression only
  -w          compare median wall time instead of CPU time (for a change that moves work
              onto a second thread: its CPU time can only grow)
  --no-check  skip the check that both builds write the same streams
  OLD_BENCH, NEW_BENCH   two tavrix_bench executables
  FILE...     inputs, each timed on its own

Prints the machine load (uptime) before and after, and a Markdown table: per file and
direction the median CPU (or, with -w, wall) MB/s of each build and the median, lowest and highest NEW/OLD ratio
(above 1: NEW is faster).
EOF
}

pairs=7
runs=1
dir_flag=()
check=1
wall=0
while [ $# -gt 0 ]; do
  case "$1" in
    -p) pairs=$2; shift 2 ;;
    -n) runs=$2; shift 2 ;;
    -c|-d) dir_flag=("$1"); shift ;;
    -w) wall=1; shift ;;
    --no-check) check=0; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] || { usage >&2; exit 2; }
old=$1
new=$2
shift 2
files=("$@")
for b in "$old" "$new"; do
  [ -x "$b" ] || { echo "ab.sh: not an executable: $b" >&2; exit 1; }
done
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "ab.sh: not a file: $f" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if [ "$check" = 1 ]; then
  for f in "${files[@]}"; do
    "$old" file compress "$f" "$tmp/old.lumo"
    "$new" file compress "$f" "$tmp/new.lumo"
    if ! cmp -s "$tmp/old.lumo" "$tmp/new.lumo"; then
      echo "ab.sh: the two builds write different streams for $f" >&2
      exit 1
    fi
  done
  echo "streams: identical for all ${#files[@]} file(s)"
fi

echo "load before: $(uptime)"
# results.tsv: pair, file index, build (old/new), comp MB/s, decomp MB/s ("-" when not timed)
: >"$tmp/results.tsv"
for ((p = 1; p <= pairs; p++)); do
  if ((p % 2 == 1)); then order=(old new); else order=(new old); fi
  for i in "${!files[@]}"; do
    for which in "${order[@]}"; do
      if [ "$which" = old ]; then bin=$old; else bin=$new; fi
      line=$("$bin" -n "$runs" "${dir_flag[@]}" --no-verify "${files[$i]}" | awk '$1 == "total"')
      [ -n "$line" ] || { echo "ab.sh: no total row from $bin on ${files[$i]}" >&2; exit 1; }
      # total BYTES RATIO comp best cpu decomp best cpu (comp and decomp: the median wall time)
      echo "$line" | awk -v p="$p" -v i="$i" -v w="$which" -v wall="$wall" \
        '{ if (wall) print p "\t" i "\t" w "\t" $4 "\t" $7; else print p "\t" i "\t" w "\t" $6 "\t" $9 }' \
        >>"$tmp/results.tsv"
    done
  done
  echo "pair $p/$pairs done" >&2
done
echo "load after:  $(uptime)"
echo

[ "$wall" = 1 ] && echo "wall time (-w): MB/s of the median wall time per run" || echo "CPU time: MB/s of the median CPU time per run"
echo "| file | direction | OLD MB/s | NEW MB/s | NEW/OLD median | lowest | highest |"
echo "|---|---|---:|---:|---:|---:|---:|"
for i in "${!files[@]}"; do
  for col in 4 5; do
    dir=$([ "$col" = 4 ] && echo compress || echo decompress)
    awk -F'\t' -v i="$i" -v c="$col" -v name="${files[$i]}" -v dir="$dir" '
      function median(a, n,   k, j, t) {
        for (k = 2; k <= n; k++) { t = a[k]; for (j = k - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      $2 == i && $c != "-" { v[$1, $3] = $c; seen[$1] = 1 }
      END {
        n = 0
        for (p in seen) {
          if (v[p, "old"] > 0 && v[p, "new"] > 0) {
            n++; o[n] = v[p, "old"]; w[n] = v[p, "new"]; r[n] = v[p, "new"] / v[p, "old"]
          }
        }
        if (n == 0) exit
        lo = hi = r[1]
        for (k = 2; k <= n; k++) { if (r[k] < lo) lo = r[k]; if (r[k] > hi) hi = r[k] }
        printf "| %s | %s | %.2f | %.2f | %.3f | %.3f | %.3f |\n", name, dir, median(o, n), median(w, n), median(r, n), lo, hi
      }' "$tmp/results.tsv"
  done
done
