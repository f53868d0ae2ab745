#!/usr/bin/env bash
# Source-based coverage of the codec under the fuzz corpora: scripts/coverage.sh
#
# Builds the harnesses' replay programs (fuzz_<harness>_replay: the harness with
# fuzz/replay_main.cpp instead of libFuzzer) with clang's -fprofile-instr-generate
# -fcoverage-mapping into build/coverage, replays every corpus through them (the campaign's in
# ${TAVRIX_FUZZ_DIR:-~/.cache/tavrix-fuzz}/corpus, the smoke run's in build/fuzz/corpus, when
# present, then the generated seeds and fuzz/regressions), merges the profiles and prints the
# line and branch coverage of three parts of the codec, each with its uncovered lines and its
# conditions that went one way only:
#   decoder     the LZ block decoder   (files of an lz/ folder with "decod" in the name)
#   huffman     the Huffman code and table reader (the huffman/ folder)
#   container   the stream container and the library interface (the lumo/lumo/ folder)
# Parts are chosen by folder and name, so files may move within them. The listings are also
# written to build/coverage/report/, with an HTML view in build/coverage/report/html/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build clang googletest
clang_major=$(clang --version | sed -nE 's/.*clang version ([0-9]+).*/\1/p' | head -n 1)
scripts/install-deps.sh "llvm-$clang_major"
tool() {  # the LLVM tool of clang's version, under its versioned name when there is one
  if command -v "$1-$clang_major" >/dev/null; then echo "$1-$clang_major"; else echo "$1"; fi
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

build=build/coverage
report="$build/report"
jobs="${TAVRIX_COVERAGE_JOBS:-2}"
flags="-fprofile-instr-generate -fcoverage-mapping"
# Without assertions: llvm-cov counts the line after an assert() as never run (the region
# after its call that does not return), which would bury the real gaps. The fuzz preset keeps
# them on.

# The parts: name, then a find(1) -path pattern under core/.
parts=(
  "decoder */lz/*decod*"
  "huffman */huffman/*"
  "container */lumo/lumo/*"
)

mapfile -t harnesses < <(for f in fuzz/*_fuzzer.cpp; do f="${f##*/}"; echo "${f%_fuzzer.cpp}"; done)

echo "== coverage build ($build)"
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
  -DTAVRIX_BUILD_BENCH=OFF -DTAVRIX_BUILD_EXAMPLES=OFF >/dev/null
targets=(fuzz_make_seeds)
for harness in "${harnesses[@]}"; do targets+=("fuzz_${harness}_replay"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

seeds="$build/fuzz/corpus-seeds"
# Its own profile is not wanted (the seeds' compression would count as covered).
LLVM_PROFILE_FILE=/dev/null "$build/fuzz/fuzz_make_seeds" "$seeds" >/dev/null

rm -rf "$build/profiles" "$report"
mkdir -p "$build/profiles" "$report"
campaign="${TAVRIX_FUZZ_DIR:-$HOME/.cache/tavrix-fuzz}/corpus"
objects=()
for harness in "${harnesses[@]}"; do
  dirs=()
  for dir in "$campaign/$harness" "build/fuzz/corpus/$harness" "$seeds/$harness" "$seeds/$harness-replay" \
             "fuzz/regressions/$harness"; do
    [ -d "$dir" ] && dirs+=("$dir")
  done
  binary="$build/fuzz/fuzz_${harness}_replay"
  objects+=("$binary")
  echo "== replay $harness: ${dirs[*]}"
  # A fault aborts the replay, and the profile of that process is lost: the name printed last
  # is the input that did it.
  if ! LLVM_PROFILE_FILE="$build/profiles/$harness-%p.profraw" "$binary" "${dirs[@]}" \
      >"$build/profiles/$harness.log" 2>&1; then
    tail -n 20 "$build/profiles/$harness.log"
    echo "fuzz_${harness}_replay failed on an input (the last one named above)" >&2
    exit 1
  fi
  tail -n 1 "$build/profiles/$harness.log"
done
"$profdata" merge -sparse "$build"/profiles/*.profraw -o "$build/coverage.profdata"

cov_args=("${objects[0]}")
for object in "${objects[@]:1}"; do cov_args+=(-object "$object"); done
cov_args+=(-instr-profile="$build/coverage.profdata")

# The whole report and listing once; each part is cut out of them by file name (llvm-cov names
# files relative to the build folder in the report and absolute in the listing).
"$cov" report "${cov_args[@]}" -show-region-summary=false 2>/dev/null >"$report/all-summary.txt"
"$cov" show "${cov_args[@]}" -show-branches=count -show-instantiations=false -show-expansions=false \
  2>/dev/null >"$report/all-lines.txt"

all_files=()
for part in "${parts[@]}"; do
  name="${part%% *}"
  pattern="${part#* }"
  mapfile -t files < <(find core -type f -path "$pattern" \( -name '*.cpp' -o -name '*.h' \) | sort)
  if [ ${#files[@]} -eq 0 ]; then
    echo "== $name: no file under core/ matches $pattern" >&2
    continue
  fi
  all_files+=("${files[@]}")
  echo
  echo "== $name ($pattern)"
  # Columns without regions: file, functions, missed, executed %, lines, missed, cover %,
  # branches, missed, cover %.
  awk -v list="${files[*]}" '
    BEGIN { n = split(list, f, " "); for (i = 1; i <= n; ++i) want[f[i]] = 1
            printf "%-52s %8s %8s %8s %9s %8s %8s\n", "file", "lines", "missed", "line %", "branches", "missed", "branch %" }
    { name = $1; while (sub(/^\.\.\//, "", name)) {} }
    (name in want) && NF >= 10 {
      printf "%-52s %8d %8d %8s %9d %8d %8s\n", name, $5, $6, $7, $8, $9, $10
      lines += $5; ml += $6; branches += $8; mb += $9
    }
    END {
      printf "%-52s %8d %8d %7.2f%% %9d %8d %7.2f%%\n", "TOTAL", lines, ml,
        lines ? 100 * (lines - ml) / lines : 100, branches, mb, branches ? 100 * (branches - mb) / branches : 100
    }' "$report/all-summary.txt" | tee "$report/$name-summary.txt"
  # Uncovered lines (count 0), and conditions that went one way only, as file:line lines.
  awk -v list="${files[*]}" -v root="$PWD/" '
    BEGIN { n = split(list, f, " "); for (i = 1; i <= n; ++i) want[f[i]] = 1 }
    /^\/.*:$/ { file = substr($0, 1, length($0) - 1); sub(root, "", file); keep = file in want; next }
    !keep { next }
    /^ *[0-9]+\| *0\|/ {
      line = $0; sub(/\|.*/, "", line); gsub(/ /, "", line)
      code = $0; sub(/^[^|]*\|[^|]*\|/, "", code); sub(/^ +/, "", code)
      printf "%s:%s: %s\n", file, line, code
      next
    }
    /Branch \([0-9]+:[0-9]+\): \[True: 0,/ || /Branch \([0-9]+:[0-9]+\): \[True: [0-9.k]+, False: 0\]/ {
      match($0, /Branch \([0-9]+:[0-9]+\): \[.*\]/)
      text = substr($0, RSTART, RLENGTH)
      split(text, at, /[(:)]/)
      printf "%s:%s:%s: one way only: %s\n", file, at[2], at[3], text
    }' "$report/all-lines.txt" >"$report/$name-uncovered.txt"
  lines=$(grep -vc 'one way only' "$report/$name-uncovered.txt" || true)
  conditions=$(grep -c 'one way only' "$report/$name-uncovered.txt" || true)
  echo "-- $name: $lines uncovered lines, $conditions conditions one way only ($report/$name-uncovered.txt)"
  cat "$report/$name-uncovered.txt"
done

"$cov" show "${cov_args[@]}" -format=html -output-dir="$report/html" -show-branches=count >/dev/null 2>&1
echo
echo "coverage: profiles merged from ${#objects[@]} harnesses; HTML in $report/html/index.html"
