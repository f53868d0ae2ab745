#!/usr/bin/env bash
# Whole-process benchmark: tavrix against gzip, bzip2, xz, zstd and brotli on the same files, in one interleaved loop.
#
# Every tool runs as a process, file in and file out, in one loop (repetition -> file -> tool,
# the tool order rotating each repetition), so a noisy machine slows all tools alike. Reported
# per file and in total: ratio (uncompressed / compressed), compress and decompress speed in
# MB/s (10^6 uncompressed bytes per second) of CPU time (user + sys) and of wall time, each
# also as a multiple of gzip -6 in the same loop, and the peak resident memory (GNU time %M).
# Times are the median of the runs; totals are all bytes over the sum of per-file medians.
# Outputs are new files (removed before every run); --replace makes every output exist before
# the run, so that tavrix takes its replacing path (fsync of the file, rename, fsync of the
# folder) and the peers truncate it through the shell redirection.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
corpus="$root/tests/data/corpus"

ALL_TOOLS="tavrix tavrix-base gzip-6 gzip-9 bzip2-9 xz-6 zstd-3 zstd-12 zstd-15 zstd-19 brotli-5 brotli-6 brotli-7"
DEFAULT_TOOLS="tavrix gzip-6 gzip-9 bzip2-9 xz-6 zstd-3 zstd-12 zstd-15 zstd-19 brotli-5 brotli-6 brotli-7"
SLOW_TOOLS=" xz-6 zstd-19 "
SLOW_FILE_BYTES=$((4 << 20))

usage() {
  cat <<EOF
usage: bench/bench.sh [options] [FILE...]

Inputs: FILE... or, by default, every file in the subfolders of tests/data/corpus/ (relative to the project
root) plus a generated mixed text/binary input of --synthetic-bytes bytes.

  -r N                  runs per file, tool and direction; the median counts (default 3)
  -s N                  runs of the slow peers (xz-6, zstd-19) on files of 4 MiB or more
                        (default 1); other files get -r runs
  -t LIST               tools, comma-separated (default: ${DEFAULT_TOOLS// /,})
  -b DIR                build directory holding src/tavrix and bench/tavrix_bench, built
                        there with cmake --build (default: the release preset, build/release)
  --baseline DIR        also time the tavrix of another build directory (an older
                        commit's Release build, say) as the tool tavrix-base, in the same
                        loop as every other tool, so that before and after compare fairly
  --pgo                 without -b: the profile-guided Release build that scripts/pgo-build.sh
                        makes in build/release-pgo
  -o DIR                where results.tsv (raw runs) and summary.md go
                        (default: build/bench-results)
  --synthetic-bytes N   size of the generated input (default 37748736 = 36 MiB; 0 = none)
  --no-build            do not run cmake
  --replace             every output file exists before its run (a 1-byte placeholder):
                        measures replacing an output instead of writing a new one
  --summary FILE        no measurements: print the summary of an existing results.tsv (the
                        runs done so far by an interrupted loop, too) into -o DIR
  --standin             time the in-process stand-in (tavrix_bench file ...) instead of the
                        tavrix front end; used automatically when the front end cannot
                        compress and decompress a test file
  -h, --help            this text
EOF
}

runs=3
slow_runs=1
tools="$DEFAULT_TOOLS"
build_dir=""
base_dir=""
out_dir="$root/build/bench-results"
synthetic_bytes=37748736
do_build=1
pgo=0
force_standin=0
replace=0
summary_from=
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    -r) runs=$2; shift 2 ;;
    -s) slow_runs=$2; shift 2 ;;
    -t) tools=${2//,/ }; shift 2 ;;
    -b) build_dir=$2; shift 2 ;;
    --baseline) base_dir=$2; shift 2 ;;
    -o) out_dir=$2; shift 2 ;;
    --synthetic-bytes) synthetic_bytes=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --pgo) pgo=1; shift ;;
    --standin) force_standin=1; shift ;;
    --replace) replace=1; shift ;;
    --summary) summary_from=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
if [ -n "$base_dir" ]; then
  [ -x "$base_dir/src/tavrix" ] || { echo "no tavrix in $base_dir/src" >&2; exit 1; }
  case " $tools " in *" tavrix-base "*) ;; *) tools="$tools tavrix-base" ;; esac
elif [[ " $tools " == *" tavrix-base "* ]]; then
  echo "tavrix-base needs --baseline DIR" >&2; exit 2
fi
for t in $tools; do
  case " $ALL_TOOLS " in *" $t "*) ;; *) echo "unknown tool: $t" >&2; exit 2 ;; esac
done

if [ -z "$summary_from" ]; then
# ---- Peers and GNU time, from Debian when missing ----
need=()
[ -x /usr/bin/time ] || need+=(time)
for t in $tools; do
  case "$t" in
    gzip-*) command -v gzip >/dev/null || need+=(gzip) ;;
    bzip2-*) command -v bzip2 >/dev/null || need+=(bzip2) ;;
    xz-*) command -v xz >/dev/null || need+=(xz-utils) ;;
    zstd-*) command -v zstd >/dev/null || need+=(zstd) ;;
    brotli-*) command -v brotli >/dev/null || need+=(brotli) ;;
  esac
done
if [ ${#need[@]} -gt 0 ]; then
  mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)
  "$root/scripts/install-deps.sh" "${need[@]}"
fi

# ---- tavrix, Release ----
if [ -z "$build_dir" ] && [ $pgo -eq 1 ]; then
  build_dir="$root/build/release-pgo"
  if [ $do_build -eq 1 ]; then
    (cd "$root" && scripts/pgo-build.sh --preset release tavrix tavrix_bench >/dev/null)
  fi
elif [ -z "$build_dir" ]; then
  build_dir="$root/build/release"
  if [ $do_build -eq 1 ]; then
    (cd "$root" && { [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null; } &&
      cmake --build --preset release --target tavrix tavrix_bench >/dev/null)
  fi
elif [ $do_build -eq 1 ]; then
  cmake --build "$build_dir" --target tavrix tavrix_bench >/dev/null
fi
tavrix_bin="$build_dir/src/tavrix"
bench_bin="$build_dir/bench/tavrix_bench"
[ -x "$bench_bin" ] || { echo "missing $bench_bin" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrix-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out_dir"

# ---- Inputs ----
names=()
paths=()
if [ ${#files[@]} -eq 0 ]; then
  [ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 1; }
  while IFS= read -r f; do
    names+=("${f#"$corpus"/}")
    paths+=("$f")
  done < <(find "$corpus" -mindepth 2 -type f | LC_ALL=C sort)
  if [ "$synthetic_bytes" -gt 0 ]; then
    "$bench_bin" gen "$synthetic_bytes" "$tmp/synthetic.bin"
    names+=("synthetic-$((synthetic_bytes >> 20))MiB")
    paths+=("$tmp/synthetic.bin")
  fi
else
  for f in "${files[@]}"; do
    [ -f "$f" ] || { echo "no such file: $f" >&2; exit 1; }
    names+=("$f")
    paths+=("$f")
  done
fi

# ---- The tavrix process: the front end, or the stand-in while the front end cannot run ----
tavrix_mode=frontend
probe="$tmp/probe.txt"
printf 'tavrix benchmark probe %s\n' {1..200} >"$probe"
if [ $force_standin -eq 1 ] || [ ! -x "$tavrix_bin" ] ||
   ! "$tavrix_bin" compress "$probe" "$tmp/probe.tvx" >/dev/null 2>&1 ||
   ! "$tavrix_bin" decompress "$tmp/probe.tvx" "$tmp/probe.out" >/dev/null 2>&1 ||
   ! cmp -s "$probe" "$tmp/probe.out"; then
  tavrix_mode=standin
fi

# compress_cmd TOOL IN OUT / decompress_cmd TOOL IN OUT: set CMD (argv) and CMD_STDOUT (the
# file that receives the tool's standard output: OUT for stream tools, /dev/null for tavrix).
set_cmd() {
  local dir=$1 tool=$2 in=$3 out=$4
  CMD_STDOUT=$out
  case "$tool:$dir" in
    tavrix:*)
      CMD_STDOUT=/dev/null
      if [ "$tavrix_mode" = frontend ]; then
        CMD=("$tavrix_bin" "$dir" "$in" "$out")
      else
        CMD=("$bench_bin" file "$dir" "$in" "$out")
      fi ;;
    tavrix-base:*)
      CMD_STDOUT=/dev/null
      CMD=("$base_dir/src/tavrix" "$dir" "$in" "$out") ;;
    gzip-*:compress) CMD=(gzip "-${tool#gzip-}" -c "$in") ;;
    gzip-*:decompress) CMD=(gzip -d -c "$in") ;;
    bzip2-*:compress) CMD=(bzip2 "-${tool#bzip2-}" -c "$in") ;;
    bzip2-*:decompress) CMD=(bzip2 -d -c "$in") ;;
    xz-*:compress) CMD=(xz "-${tool#xz-}" -T1 -c "$in") ;;
    xz-*:decompress) CMD=(xz -d -T1 -c "$in") ;;
    zstd-*:compress) CMD=(zstd "-${tool#zstd-}" --single-thread -q -c "$in") ;;
    zstd-*:decompress) CMD=(zstd -d --single-thread -q -c "$in") ;;
    brotli-*:compress) CMD=(brotli -q "${tool#brotli-}" -c "$in") ;;
    brotli-*:decompress) CMD=(brotli -d -c "$in") ;;
  esac
  if [ $replace -eq 1 ]; then printf x >"$out"; else rm -f "$out"; fi
}

# measure: runs CMD; sets WALL and CPU (seconds, from bash's time: millisecond resolution; they
# include GNU time's own start, about a millisecond, for every tool alike) and MEM (peak RSS in
# KiB, GNU time %M).
measure() {
  local TIMEFORMAT='%3R %3U %3S'
  if ! { time /usr/bin/time -f %M -o "$tmp/mem" "${CMD[@]}" >"$CMD_STDOUT" 2>"$tmp/err"; } 2>"$tmp/time"; then
    echo "failed: ${CMD[*]}" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  local r u s
  read -r r u s <"$tmp/time"
  WALL=$r
  CPU=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.3f", u + s }')
  MEM=$(tail -n 1 "$tmp/mem")
}

# The 1, 5 and 15 minute load averages (procps' uptime may be missing on a minimal system).
loadavg() { cut -d ' ' -f 1-3 /proc/loadavg; }

read -r -a tool_list <<<"$tools"
ntools=${#tool_list[@]}
results="$out_dir/results.tsv"
printf 'run\tfile\ttool\tdirection\twall_s\tcpu_s\tpeak_kib\tbytes\tcompressed\n' >"$results"

echo "tavrix: $([ "$tavrix_mode" = frontend ] && echo "front end $tavrix_bin" || echo "STAND-IN $bench_bin file (--standin, or the front end could not run)")" >&2
echo "load average before: $(loadavg)" >&2
load_before=$(loadavg)
start_s=$SECONDS
for ((run = 1; run <= runs; run++)); do
  echo "run $run/$runs ($((SECONDS - start_s)) s)" >&2
  for i in "${!paths[@]}"; do
    in=${paths[$i]}
    name=${names[$i]}
    size=$(stat -c %s "$in")
    for ((k = 0; k < ntools; k++)); do
      tool=${tool_list[$(((k + run - 1) % ntools))]}
      if [ "$run" -gt "$slow_runs" ] && [ "$size" -ge $SLOW_FILE_BYTES ] &&
         [[ "$SLOW_TOOLS" == *" $tool "* ]]; then
        continue
      fi
      packed="$tmp/packed"
      unpacked="$tmp/unpacked"
      set_cmd compress "$tool" "$in" "$packed"
      measure
      csize=$(stat -c %s "$packed")
      printf '%s\t%s\t%s\tc\t%s\t%s\t%s\t%s\t%s\n' "$run" "$name" "$tool" "$WALL" "$CPU" "$MEM" "$size" "$csize" >>"$results"
      set_cmd decompress "$tool" "$packed" "$unpacked"
      measure
      printf '%s\t%s\t%s\td\t%s\t%s\t%s\t%s\t%s\n' "$run" "$name" "$tool" "$WALL" "$CPU" "$MEM" "$size" "$csize" >>"$results"
      if [ "$run" -eq 1 ] && ! cmp -s "$in" "$unpacked"; then
        echo "round trip FAILED: $tool on $name" >&2
        exit 1
      fi
      rm -f "$packed" "$unpacked"
    done
  done
done
echo "load average after: $(loadavg)" >&2
load_after=$(loadavg)
elapsed=$((SECONDS - start_s))
fi

# ---- Summary: medians per file, tool and direction; totals over the per-file medians ----
if [ -n "$summary_from" ]; then
  mkdir -p "$out_dir"
  results="$out_dir/results.tsv"
  [ "$summary_from" -ef "$results" ] || cp "$summary_from" "$results"
  # The tools of the file, in the usual order; what the loop did not record is unknown.
  present=" $(cut -f 3 "$results" | tail -n +2 | sort -u | tr '\n' ' ')"
  tools=""
  for t in $ALL_TOOLS; do [[ "$present" == *" $t "* ]] && tools="$tools $t"; done
  tools=${tools# }
  runs="up to $(cut -f 1 "$results" | tail -n +2 | sort -n | tail -n 1) (from $summary_from)"
  load_before=unknown; load_after=unknown; elapsed=unknown; tavrix_mode=frontend
fi
summary="$out_dir/summary.md"
{
  echo "# Benchmark results"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores; load average (1, 5, 15 min) before: $load_before, after: $load_after"
  echo "- tavrix: $([ "$tavrix_mode" = frontend ] && echo "front end (src/tavrix)" || echo "stand-in process (tavrix_bench file: reads, one codec call, writes), not the front end")"
  echo "- Outputs: $([ $replace -eq 1 ] && echo "replace an existing file (--replace)" || echo "new files")"
  echo "- Runs: $runs per file, tool and direction (xz-6 and zstd-19: $slow_runs on files of 4 MiB or more); median; loop took ${elapsed} s"
  echo "- Speeds in MB/s = 10^6 uncompressed bytes per second, CPU (user + sys) and wall; (x) = multiple of gzip-6 in the same loop"
  echo "- Peak = peak resident memory (GNU time %M) in MiB; over = peak minus input and output file sizes"
  echo
  awk -v tools="$tools" -F '\t' '
    function median(key, n,    i, j, v, a) {
      for (i = 1; i <= n; i++) a[i] = val[key, i]
      for (i = 2; i <= n; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    function speed(bytes, t) { return t > 0 ? bytes / 1e6 / t : -1 }
    function cell(s, ref) {
      if (s < 0) return "-"
      v = sprintf(s < 10 ? "%.2f" : "%.1f", s)
      return ref > 0 ? sprintf("%s (%.2fx)", v, s / ref) : v
    }
    function mib(kib) { return sprintf("%.1f", kib / 1024) }
    NR == 1 { next }
    {
      f = $2; t = $3; d = $4
      if (!(f in seen)) { seen[f] = 1; files[++nf] = f }
      k = f SUBSEP t SUBSEP d
      n[k]++
      val[k "w", n[k]] = $5; val[k "c", n[k]] = $6
      if ($7 > peak[k]) peak[k] = $7
      size[f] = $8; comp[f, t] = $9
    }
    END {
      nt = split(tools, tl, " ")
      for (i = 1; i <= nf; i++) for (j = 1; j <= nt; j++) {
        f = files[i]; t = tl[j]
        for (dd = 1; dd <= 2; dd++) {
          d = dd == 1 ? "c" : "d"; k = f SUBSEP t SUBSEP d
          if (!(k in n)) continue
          mw[k] = median(k "w", n[k]); mc[k] = median(k "c", n[k])
          sw[t, d] += mw[k]; sc[t, d] += mc[k]
          if (peak[k] > tpeak[t, d]) tpeak[t, d] = peak[k]
          over = peak[k] * 1024 - size[f] - comp[f, t]
          if (!((t, d) in tover) || over > tover[t, d]) tover[t, d] = over
        }
        if ((f SUBSEP t SUBSEP "c") in n) { tin[t] += size[f]; tout[t] += comp[f, t] }
      }
      print "## Total"
      print ""
      print "| tool | ratio | comp CPU MB/s | comp wall MB/s | decomp CPU MB/s | decomp wall MB/s | comp peak MiB | decomp peak MiB | comp over MiB | decomp over MiB |"
      print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
      g = "gzip-6"
      for (j = 1; j <= nt; j++) {
        t = tl[j]
        if (!(t in tin)) continue
        printf "| %s | %.3f | %s | %s | %s | %s | %s | %s | %s | %s |\n", t, tin[t] / tout[t],
          cell(speed(tin[t], sc[t, "c"]), speed(tin[g], sc[g, "c"])),
          cell(speed(tin[t], sw[t, "c"]), speed(tin[g], sw[g, "c"])),
          cell(speed(tin[t], sc[t, "d"]), speed(tin[g], sc[g, "d"])),
          cell(speed(tin[t], sw[t, "d"]), speed(tin[g], sw[g, "d"])),
          mib(tpeak[t, "c"]), mib(tpeak[t, "d"]), mib(tover[t, "c"] / 1024), mib(tover[t, "d"] / 1024)
      }
      print ""
      print "## Per file"
      print ""
      print "| file | bytes | tool | ratio | comp CPU MB/s | comp wall MB/s | decomp CPU MB/s | decomp wall MB/s | comp peak MiB | decomp peak MiB |"
      print "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|"
      for (i = 1; i <= nf; i++) for (j = 1; j <= nt; j++) {
        f = files[i]; t = tl[j]; kc = f SUBSEP t SUBSEP "c"; kd = f SUBSEP t SUBSEP "d"
        gc = f SUBSEP g SUBSEP "c"; gd = f SUBSEP g SUBSEP "d"
        if (!(kc in n)) continue
        printf "| %s | %.0f | %s | %.3f | %s | %s | %s | %s | %s | %s |\n", f, size[f], t,
          (comp[f, t] > 0 ? size[f] / comp[f, t] : 0),
          cell(speed(size[f], mc[kc]), (gc in mc) ? speed(size[f], mc[gc]) : -1),
          cell(speed(size[f], mw[kc]), (gc in mw) ? speed(size[f], mw[gc]) : -1),
          cell(speed(size[f], mc[kd]), (gd in mc) ? speed(size[f], mc[gd]) : -1),
          cell(speed(size[f], mw[kd]), (gd in mw) ? speed(size[f], mw[gd]) : -1),
          mib(peak[kc]), mib(peak[kd])
      }
    }' "$results"
} >"$summary"

cat "$summary"
echo >&2
echo "raw runs: $results; summary: $summary" >&2
