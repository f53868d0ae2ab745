#!/usr/bin/env bash
# A/B comparison of two tavrix executables as whole processes, alternated.
#
# bench/ab.sh times the codec calls inside one process; this times what a user waits for:
# `tavrix compress IN OUT` and `tavrix decompress OUT BACK`, process start and exit, reading
# and writing the files included. For each file and direction, PAIRS pairs of runs, the order
# of OLD and NEW swapped every pair, CPU time (perf stat task-clock) per run; it prints the
# medians and the median, lowest and highest of the pairs' speed ratios NEW/OLD (above 1: NEW
# is faster). Outputs are new files in a temporary folder.
set -euo pipefail

usage() { echo "usage: bench/ab-process.sh [-p PAIRS] OLD_TAVRIX NEW_TAVRIX FILE..." >&2; }
pairs=7
if [ "${1:-}" = -p ]; then pairs=$2; shift 2; fi
[ $# -ge 3 ] || { usage; exit 2; }
old=$1
new=$2
shift 2
command -v perf >/dev/null || { echo "ab-process.sh: needs perf (Debian: linux-perf)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# cpu_ms EXE ARGS...: the run's task-clock in milliseconds; a failed run stops the script.
cpu_ms() {
  local out
  out=$(perf stat -x, -e task-clock "$@" 2>&1 >/dev/null) || { echo "failed: $*" >&2; exit 1; }
  grep task-clock <<<"$out" | cut -d, -f1
}

echo "load before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
echo "| file | direction | OLD CPU ms | NEW CPU ms | NEW/OLD speed median | lowest | highest |"
echo "|---|---|---:|---:|---:|---:|---:|"
for f in "$@"; do
  for dir in compress decompress; do
    times=()
    for ((i = 0; i < pairs; i++)); do
      order=(old new)
      [ $((i % 2)) = 1 ] && order=(new old)
      for b in "${order[@]}"; do
        exe=$old
        [ "$b" = new ] && exe=$new
        if [ "$dir" = compress ]; then
          rm -f "$tmp/$b.tvx"
          t=$(cpu_ms "$exe" compress "$f" "$tmp/$b.tvx")
        else
          rm -f "$tmp/$b.out"
          t=$(cpu_ms "$exe" decompress "$tmp/$b.tvx" "$tmp/$b.out")
          cmp -s "$f" "$tmp/$b.out" || { echo "round trip failed: $b on $f" >&2; exit 1; }
        fi
        times+=("$b $t")
      done
    done
    printf '%s\n' "${times[@]}" | awk -v f="$(basename "$f")" -v d="$dir" '
      function median(a, n,    i, j, v) {
        for (i = 2; i <= n; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
        return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
      }
      $1 == "old" { o[++no] = $2 } $1 == "new" { n[++nn] = $2 }
      END {
        for (i = 1; i <= no; i++) r[i] = o[i] / n[i]
        lo = r[1]; hi = r[1]; for (i = 1; i <= no; i++) { if (r[i] < lo) lo = r[i]; if (r[i] > hi) hi = r[i] }
        mr = median(r, no); mo = median(o, no); mn = median(n, nn)
        printf "| %s | %s | %.1f | %.1f | %.3f | %.3f | %.3f |\n", f, d, mo, mn, mr, lo, hi
      }'
  done
done
echo
echo "load after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
