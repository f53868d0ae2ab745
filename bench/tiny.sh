#!/usr/bin/env bash
# Whole-process cost of a tiny file: tavrix and gzip, each direction, CPU and wall time and page
# faults (perf stat), in one alternating loop; with a replaced output, and with its fsyncs skipped.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

usage() {
  cat <<EOF
usage: bench/tiny.sh [-r ROUNDS] [-b BUILD_DIR] [-n BYTES] [-i FILE] [-w DIR]

Takes the first BYTES bytes of FILE (default 1000 bytes of tests/data/corpus/large/bible.txt,
relative to the project root) and runs, ROUNDS times in rotating order:

  tavrix-c-new         tavrix compress to a new file
  tavrix-c-replace     tavrix compress over an existing file (fsync of the file and the folder)
  gzip-c               gzip -6 -c IN >OUT (a new file, opened by the shell)
  tavrix-d-new, tavrix-d-replace, gzip-d   the same for decompression

and, when the tavrix executable is linked dynamically (a preloaded library cannot reach a
static one, so these are left out for it):

  tavrix-c-preload     tavrix-c-replace with a preloaded fsync that skips nothing
  tavrix-c-nodirsync   the same, the fsync of the folder skipped (the preloaded fsync returns 0
                       for folders)
  tavrix-c-nosync      the same, both fsyncs skipped

The fsync costs are the differences from tavrix-c-preload, which carries the same preload.
Per variant: median task-clock (CPU ms), wall ms and page faults, and the multiples of gzip's
median.
  -r N     rounds (default 15)
  -b DIR   build directory with src/tavrix (default: build/release)
  -w DIR   folder for the outputs (default: a new folder in the build directory; the fsyncs
           reach that file system)
EOF
}

rounds=15
build_dir=$root/build/release
bytes=1000
input=$root/tests/data/corpus/large/bible.txt
work=
while [ $# -gt 0 ]; do
  case $1 in
    -r) rounds=$2; shift 2 ;;
    -b) build_dir=$2; shift 2 ;;
    -n) bytes=$2; shift 2 ;;
    -i) input=$2; shift 2 ;;
    -w) work=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
command -v perf >/dev/null || { echo "perf is missing (Debian: linux-perf)" >&2; exit 1; }
command -v cc >/dev/null || { echo "cc is missing (Debian: gcc)" >&2; exit 1; }
command -v readelf >/dev/null || { echo "readelf is missing (Debian: binutils)" >&2; exit 1; }
tavrix=$(realpath "$build_dir/src/tavrix")
[ -x "$tavrix" ] || { echo "missing $tavrix" >&2; exit 1; }
if [ -z "$work" ]; then
  work=$(mktemp -d "$root/build/tiny.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
work=$(realpath "$work")

head -c "$bytes" "$input" >"$work/in"
cat >"$work/skipsync.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
/* TINY_SKIP_FSYNC=dir: fsync of a folder returns 0 at once; =all: every fsync does. */
int fsync(int fd) {
    static int (*real)(int);
    const char* skip = getenv("TINY_SKIP_FSYNC");
    struct stat st;
    if (skip && skip[0] == 'a') return 0;
    if (skip && skip[0] == 'd' && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}
EOF
cc -O2 -shared -fPIC -o "$work/skipsync.so" "$work/skipsync.c" -ldl
"$tavrix" compress "$work/in" "$work/ref.tvx" >/dev/null

variants=(tavrix-c-new tavrix-c-replace gzip-c tavrix-d-new tavrix-d-replace gzip-d)
linking=static
headers=$(LC_ALL=C readelf -l "$tavrix")  # whole, so that grep -q cannot cut readelf off under pipefail
if grep -q 'program interpreter' <<<"$headers"; then
  linking=dynamic
  variants+=(tavrix-c-preload tavrix-c-nodirsync tavrix-c-nosync)
fi
# run VARIANT: one measured process; appends "variant cpu_ms wall_ms faults" to the results.
run() {
  local v=$1 out=$work/out skip=none stdout=$work/message
  local -a cmd
  case $v in
    tavrix-c-*) cmd=("$tavrix" compress "$work/in" "$out") ;;
    tavrix-d-*) cmd=("$tavrix" decompress "$work/ref.tvx" "$out") ;;
    gzip-c) cmd=(gzip -6 -c "$work/in") ;;
    gzip-d) cmd=(gzip -d -c "$work/ref.gz") ;;
  esac
  # gzip writes the output to standard output; tavrix writes OUT itself and its message to
  # standard output, which must not be OUT (the shell would create OUT before tavrix starts,
  # and every run would replace a file).
  [[ $v == gzip-* ]] && stdout=$out
  case $v in
    *-new|gzip-*) rm -f "$out" ;;
    *) printf x >"$out" ;;
  esac
  case $v in *-preload) skip=none ;; *-nodirsync) skip=dir ;; *-nosync) skip=all ;; esac
  # CPU time and page faults from perf stat; the wall time from a second, bare run (bash's
  # EPOCHREALTIME around it: fork, exec and exit of the tool, no perf).
  local preload='' t0 t1
  [[ $v == *-preload || $v == *sync ]] && preload=$work/skipsync.so
  TINY_SKIP_FSYNC=$skip LD_PRELOAD=$preload perf stat -o "$work/stat" -e task-clock,page-faults -- "${cmd[@]}" >"$stdout"
  case $v in *-new|gzip-*) rm -f "$out" ;; *) printf x >"$out" ;; esac
  t0=$EPOCHREALTIME
  TINY_SKIP_FSYNC=$skip LD_PRELOAD=$preload "${cmd[@]}" >"$stdout"
  t1=$EPOCHREALTIME
  awk -v v="$v" -v wall="$(( (${t1/./} - ${t0/./}) ))" '
    $2 == "msec" && $3 == "task-clock" { cpu = $1 } $2 == "page-faults" { pf = $1 }
    END { gsub(/,/, "", pf); gsub(/,/, "", cpu); printf "%s %.3f %.3f %d\n", v, cpu, wall / 1000, pf }' "$work/stat" >>"$work/results"
}
gzip -6 -c "$work/in" >"$work/ref.gz"
: >"$work/results"
load_before=$(cut -d ' ' -f 1-3 /proc/loadavg)
n=${#variants[@]}
for ((r = 0; r < rounds; r++)); do
  for ((k = 0; k < n; k++)); do
    run "${variants[$(((k + r) % n))]}"
  done
done
load_after=$(cut -d ' ' -f 1-3 /proc/loadavg)

echo "tiny file: $bytes bytes of $(basename "$input"); $rounds rounds; tavrix linked $linking; load average before: $load_before, after: $load_after"
[ "$linking" = dynamic ] || echo "(a static executable: no preload reaches it, so no variants with fsyncs skipped)"
echo "(wall: a bare run of the tool, fork to exit; the multiples compare with gzip of the same direction)"
echo
echo "| variant | CPU ms | wall ms | page faults | CPU / gzip | wall / gzip | faults / gzip |"
echo "|---|---:|---:|---:|---:|---:|---:|"
awk '
  function median(v, k,    i, j, x, a, m) {
    m = cnt[v]; for (i = 1; i <= m; i++) a[i] = val[v, k, i]
    for (i = 2; i <= m; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
  }
  { if (!($1 in cnt)) order[++nv] = $1; c = ++cnt[$1]; val[$1, 2, c] = $2; val[$1, 3, c] = $3; val[$1, 4, c] = $4 }
  END {
    for (i = 1; i <= nv; i++) for (k = 2; k <= 4; k++) med[order[i], k] = median(order[i], k)
    for (i = 1; i <= nv; i++) {
      v = order[i]; g = (v ~ /-c-|gzip-c/) ? "gzip-c" : "gzip-d"
      printf "| %s | %.2f | %.2f | %d | %.2fx | %.2fx | %.2fx |\n", v, med[v, 2], med[v, 3], med[v, 4],
        med[v, 2] / med[g, 2], med[v, 3] / med[g, 3], med[v, 4] / med[g, 4]
    }
  }' "$work/results"
