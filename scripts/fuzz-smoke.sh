#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz preset: clang, ASan + UBSan) and fuzzes each one for a
# time box; fails on any finding. TAVRIX_FUZZ_SECONDS sets the box per harness (default 60).
#
# The working corpus of each harness grows in build/fuzz/corpus/<harness> from run to run; a
# finding is saved in build/fuzz/artifacts/<harness>/. Once it is fixed, copy the input into
# fuzz/regressions/<harness>/, where CTest replays it on every run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build clang libclang-rt-14-dev googletest

seconds="${TAVRIX_FUZZ_SECONDS:-60}"
jobs=$(nproc 2>/dev/null || echo 2)
build=build/fuzz

echo "== fuzz build"
cmake --preset fuzz -DTAVRIX_WERROR=ON >/dev/null
cmake --build --preset fuzz -j "$jobs"
seeds="$build/fuzz/corpus-seeds"
"$build/fuzz/fuzz_make_seeds" "$seeds" >/dev/null

# Every call of the codec allocates about 90 MB, hence the high RSS limit. The decompress and
# round-trip harnesses take inputs of up to 64 KiB; the Huffman one needs less.
max_len_of() {
  case "$1" in
    huffman) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

stat_of() { sed -n "s/^stat::$1: *//p" "$2"; }

passed=0
failed=0
for harness in decompress round_trip huffman; do
  corpus="$build/corpus/$harness"
  artifacts="$build/artifacts/$harness/"
  log="$build/logs/$harness.log"
  mkdir -p "$corpus" "$artifacts" "$build/logs"
  echo "== fuzz $harness (${seconds} s)"
  if "$build/fuzz/fuzz_$harness" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -max_len="$(max_len_of "$harness")" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$corpus" "$seeds/$harness" "fuzz/regressions/$harness" \
      >"$log" 2>&1; then
    echo "$(stat_of number_of_executed_units "$log") runs, $(stat_of average_exec_per_sec "$log") exec/s," \
      "corpus $(find "$corpus" -type f | wc -l) inputs"
    passed=$((passed + 1))
  else
    tail -n 60 "$log"
    echo "fuzz_$harness found a fault; the input is in $artifacts (full log: $log)"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
