# shellcheck shell=bash disable=SC2154  # the caller sets the fuzz_*_root folders
# Shared by fuzz-smoke.sh and fuzz-campaign.sh (sourced, with the project root as the current
# folder): the harness list, the build, the libFuzzer options and a runner that fuzzes the
# harnesses two at a time, one per core.

fuzz_build=build/fuzz
fuzz_seeds="$fuzz_build/fuzz/corpus-seeds"
fuzz_slots="${TAVRIX_FUZZ_SLOTS:-2}"  # harnesses fuzzed at the same time

# Every harness is a fuzz/<name>_fuzzer.cpp.
fuzz_harnesses() {
  local f
  for f in fuzz/*_fuzzer.cpp; do
    f="${f##*/}"
    echo "${f%_fuzzer.cpp}"
  done
}

# Builds the harnesses (a no-op when they are up to date) and writes the seed corpus.
fuzz_build_all() {
  scripts/install-deps.sh cmake ninja-build clang libclang-rt-14-dev googletest
  echo "== fuzz build"
  cmake --preset fuzz -DTAVRIX_WERROR=ON >/dev/null
  cmake --build --preset fuzz -j "$fuzz_slots"
  "$fuzz_build/fuzz/fuzz_make_seeds" "$fuzz_seeds" >/dev/null
}

# A codec context holds tens of MB and AddressSanitizer quarantines freed memory, hence the
# high RSS limit. The codec harnesses take inputs of up to 64 KiB; the Huffman one needs less.
fuzz_options() {
  local max_len=65536
  [ "$1" = huffman ] && max_len=16384
  echo "-rss_limit_mb=2048 -max_len=$max_len -timeout=60 -print_final_stats=1"
}

fuzz_stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -n 1; }

# "cov ft" of libFuzzer's status line: the first one after loading the corpus (INITED), or the
# last one printed.
fuzz_coverage() {
  local line
  if [ "$1" = start ]; then
    line=$(grep -m 1 '[[:space:]]INITED[[:space:]]' "$2" || true)
  else
    line=$(grep ' cov: [0-9]* ft: ' "$2" | tail -n 1 || true)
  fi
  echo "$line" | sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+).*/\1 \2/p'
}

fuzz_files() { find "$1" -type f ! -name '.*' 2>/dev/null | wc -l; }

# fuzz_run_all SECONDS STOP_AT_FIRST HARNESS...
# Fuzzes each harness for SECONDS, $fuzz_slots at a time, into these folders (set by the
# caller): $fuzz_corpus_root/<harness> (grown, and read first), $fuzz_findings_root/<harness>/
# (a finding's input) and $fuzz_log_root/<harness>.log; the generated seeds and
# fuzz/regressions/<harness> are read as well. Prints each harness's runs, exec/s, corpus and
# coverage as it ends, and a finding's input and log. With STOP_AT_FIRST = 1, the first
# finding stops the other harnesses and starts no more. Sets fuzz_passed, fuzz_failed and
# fuzz_findings (the inputs saved).
fuzz_run_all() {
  local seconds="$1" stop="$2"
  shift 2
  local queue=("$@") harness pid rc stopping=0
  local -A running=() start_files=()
  fuzz_passed=0
  fuzz_failed=0
  fuzz_findings=()
  fuzz_summary=()
  mkdir -p "$fuzz_log_root"
  while [ ${#queue[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
    while [ "$stopping" -eq 0 ] && [ ${#queue[@]} -gt 0 ] && [ ${#running[@]} -lt "$fuzz_slots" ]; do
      harness="${queue[0]}"
      queue=("${queue[@]:1}")
      mkdir -p "$fuzz_corpus_root/$harness" "$fuzz_findings_root/$harness"
      start_files[$harness]=$(fuzz_files "$fuzz_corpus_root/$harness")
      echo "== fuzz $harness (${seconds} s)"
      # shellcheck disable=SC2046  # the options are words
      "$fuzz_build/fuzz/fuzz_$harness" -max_total_time="$seconds" $(fuzz_options "$harness") \
        -artifact_prefix="$fuzz_findings_root/$harness/" \
        "$fuzz_corpus_root/$harness" "$fuzz_seeds/$harness" "fuzz/regressions/$harness" \
        >"$fuzz_log_root/$harness.log" 2>&1 &
      running[$!]="$harness"
    done
    sleep 1
    for pid in "${!running[@]}"; do
      kill -0 "$pid" 2>/dev/null && continue
      rc=0
      wait "$pid" || rc=$?
      harness="${running[$pid]}"
      unset "running[$pid]"
      fuzz_report "$harness" "$rc" "${start_files[$harness]}"
      if [ "$rc" -ne 0 ] && [ "$stop" = 1 ] && [ "$stopping" -eq 0 ]; then
        stopping=1
        queue=()
        # libFuzzer stops at SIGINT with its final statistics.
        local other
        for other in "${!running[@]}"; do kill -INT "$other" 2>/dev/null || true; done
      fi
    done
  done
  echo "== summary (runs, exec/s, corpus files start -> end, cov and ft start -> end)"
  printf '%s\n' "${fuzz_summary[@]}"
}

# fuzz_report HARNESS EXIT_CODE CORPUS_FILES_AT_START
fuzz_report() {
  local harness="$1" rc="$2" files="$3"
  local log="$fuzz_log_root/$harness.log"
  local runs rate start end line
  runs=$(fuzz_stat number_of_executed_units "$log")
  rate=$(fuzz_stat average_exec_per_sec "$log")
  start=$(fuzz_coverage start "$log")
  end=$(fuzz_coverage end "$log")
  line=$(printf '%-11s %8s runs %6s exec/s  corpus %5s -> %5s  cov %5s -> %5s  ft %6s -> %6s' \
    "$harness" "${runs:-?}" "${rate:-?}" "$files" "$(fuzz_files "$fuzz_corpus_root/$harness")" \
    "${start%% *}" "${end%% *}" "${start##* }" "${end##* }")
  if [ "$rc" -eq 0 ]; then
    fuzz_passed=$((fuzz_passed + 1))
  elif [ "$rc" -eq 72 ] && ! grep -q 'Test unit written to' "$log"; then
    line="$line  (stopped)"  # interrupted after another harness's finding
  else
    fuzz_failed=$((fuzz_failed + 1))
    local input
    input=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
    tail -n 60 "$log"
    echo "fuzz_$harness found a fault (exit $rc); input: ${input:-none saved}; log: $log"
    [ -n "$input" ] && fuzz_findings+=("$input")
    line="$line  FINDING ${input:-}"
  fi
  echo "$line"
  fuzz_summary+=("$line")
}
