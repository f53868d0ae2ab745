#!/usr/bin/env bash
# Peak memory of a tavrix run against the file size: compresses and decompresses a generated input of 1 GiB and a tiny file, checks the round trips, reports peak resident sizes (GNU time).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

usage() {
  cat <<EOF
usage: bench/memory.sh [options]

Generates a mixed text/binary input (tavrix_bench gen), compresses and decompresses it and a
6-byte file with each binary under GNU time, checks that every round trip restores its input
and that all binaries write the same compressed bytes, and prints wall time and peak
resident size (max RSS) per run.

  --bytes N         size of the generated input (default 1073741824 = 1 GiB)
  --baseline BIN    also measure BIN (an earlier tavrix) on the same files, as "before"
  --huge [N]        instead: one round trip of N bytes (default 4800000000, above 4 GiB) of
                    quickly compressible text (seq -f '%015g'), built binary only; needs
                    about 2 N of free disk space in the work folder
  -b DIR            build directory with src/tavrix and bench/tavrix_bench
                    (default: the release preset, build/release)
  -w DIR            work folder for the files (default: build/memory; emptied at the end)
  --no-build        do not run cmake
  -h, --help        this text
EOF
}

bytes=1073741824
baseline=
huge=
build_dir=$root/build/release
work=$root/build/memory
do_build=1
while [ $# -gt 0 ]; do
  case $1 in
    --bytes) bytes=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    --huge)
      huge=4800000000
      if [ $# -gt 1 ] && [[ $2 =~ ^[0-9]+$ ]]; then huge=$2; shift; fi
      shift ;;
    -b) build_dir=$(realpath "$2"); shift 2 ;;
    -w) work=$2; shift 2 ;;
    --no-build) do_build=; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

[ -x /usr/bin/time ] || "$root/scripts/install-deps.sh" time
if [ -n "$do_build" ]; then
  if [ "$build_dir" = "$root/build/release" ]; then
    (cd "$root" && cmake --preset release >/dev/null)
  fi
  cmake --build "$build_dir" --target tavrix tavrix_bench -j 2 >/dev/null
fi
tavrix=$build_dir/src/tavrix
gen=$build_dir/bench/tavrix_bench

mkdir -p "$work"
work=$(realpath "$work")
trap 'rm -rf "$work"' EXIT
failures=0

# measure LABEL WHAT BIN ARGS...: runs BIN with ARGS under GNU time; prints one row.
measure() {
  local label=$1 what=$2 bin=$3
  shift 3
  local stats
  if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$bin" "$@" >"$work/out.txt" 2>"$work/err.txt"; then
    echo "FAIL: $label $what: $(cat "$work/err.txt")" >&2
    failures=$((failures + 1))
  fi
  read -r seconds kib <"$work/time.txt"
  printf '| %-7s | %-22s | %8s s | %9.1f MiB |\n' "$label" "$what" "$seconds" "$(echo "$kib / 1024" | bc -l)"
}

same() {
  if ! cmp -s "$1" "$2"; then
    echo "FAIL: $1 and $2 differ" >&2
    failures=$((failures + 1))
  fi
}

echo "load: $(uptime | sed 's/.*load average/load average/')"
printf '| %-7s | %-22s | %10s | %13s |\n' binary run wall "peak RSS"
printf '|---------|------------------------|------------|---------------|\n'

if [ -n "$huge" ]; then
  lines=$((huge / 16))
  seq -f '%015g' 0 $((lines - 1)) >"$work/in"
  size=$(stat -c %s "$work/in")
  measure after "compress $((size / 1000000)) MB" "$tavrix" compress "$work/in" "$work/c"
  measure after "decompress $((size / 1000000)) MB" "$tavrix" decompress "$work/c" "$work/d"
  same "$work/in" "$work/d"
  echo
  echo "round trip of $size bytes (compressed: $(stat -c %s "$work/c") bytes)"
else
  "$gen" gen "$bytes" "$work/in"
  printf 'tiny\n\n' >"$work/tiny"
  for label in ${baseline:+before} after; do
    bin=$tavrix
    [ "$label" = before ] && bin=$baseline
    measure "$label" "compress $((bytes / 1000000)) MB" "$bin" compress "$work/in" "$work/c.$label"
    measure "$label" "decompress $((bytes / 1000000)) MB" "$bin" decompress "$work/c.$label" "$work/d"
    same "$work/in" "$work/d"
    rm -f "$work/d"
    measure "$label" "compress 6 B" "$bin" compress "$work/tiny" "$work/tc.$label"
    measure "$label" "decompress 6 B" "$bin" decompress "$work/tc.$label" "$work/td"
    same "$work/tiny" "$work/td"
  done
  if [ -n "$baseline" ]; then
    same "$work/c.before" "$work/c.after"
    same "$work/tc.before" "$work/tc.after"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "round trips restored every input"
