#!/usr/bin/env bash
# Profile-guided Release build of tavrix (GCC; cmake/optimize.cmake has the flags):
#   1. builds the program instrumented in build/pgo-gen (native) or build/pgo-gen-mingw,
#   2. runs it over the training set: every file of tests/data/corpus compressed and
#      decompressed, whole processes as a user runs them (the large files take the two-thread
#      path), which writes the profile into <build>/pgo-profile,
#   3. configures build/release-pgo (or build/mingw-pgo: the preset's settings, no tests) with
#      TAVRIX_PGO=USE and that profile, and builds the targets given (default: tavrix
#      tavrix_bench, or tavrix for mingw).
# The training repeats from the repository's own data, so every machine makes the same profile
# from the same inputs. The MinGW build trains under wine. The presets' build folders (the
# test builds, the quick start) are not touched: they build without a profile.
#
#   scripts/pgo-build.sh [--preset release|mingw] [TARGET...]
#
# Progress goes to standard error; standard output gets the build folder alone (used by
# scripts/package.sh and bench/bench.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=release
if [ "${1:-}" = --preset ]; then preset=$2; shift 2; fi
case "$preset" in
  release) gen=build/pgo-gen; toolchain=(); run=() ;;
  mingw) gen=build/pgo-gen-mingw; toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake); run=(cmake/wine-run.sh) ;;
  *) echo "usage: scripts/pgo-build.sh [--preset release|mingw] [TARGET...]" >&2; exit 2 ;;
esac
out=build/$preset-pgo
targets=("$@")
if [ ${#targets[@]} = 0 ]; then
  if [ "$preset" = release ]; then targets=(tavrix tavrix_bench); else targets=(tavrix); fi
fi
profile=$PWD/$out/pgo-profile
jobs=$(nproc 2>/dev/null || echo 2)

{
  echo "== instrumented build ($gen)"
  cmake -S . -B "$gen" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF -DTAVRIX_BUILD_EXAMPLES=OFF \
    -DTAVRIX_PGO=GENERATE -DTAVRIX_PGO_DIR="$profile" >/dev/null
  cmake --build "$gen" --target tavrix -j "$jobs"
  exe=$gen/src/tavrix
  [ -x "$exe" ] || exe=$gen/src/tavrix.exe

  echo "== training run (tests/data/corpus, both directions)"
  rm -rf "$profile"
  mkdir -p "$profile"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  n=0
  while IFS= read -r -d '' f; do
    "${run[@]}" "$exe" compress "$f" "$work/s" >/dev/null
    "${run[@]}" "$exe" decompress "$work/s" "$work/d" >/dev/null
    cmp -s "$f" "$work/d" || { echo "pgo-build.sh: round trip failed for $f" >&2; exit 1; }
    rm -f "$work/s" "$work/d"
    n=$((n + 1))
  done < <(find tests/data/corpus -mindepth 2 -type f -print0 | sort -z)
  count=$(find "$profile" -name '*.gcda' | wc -l)
  [ "$count" -gt 0 ] || { echo "pgo-build.sh: the training run wrote no profile" >&2; exit 1; }
  echo "$n files; $count profile files in $profile"
  # Objects compiled with the profile depend on this file, so a new profile rebuilds them.
  date -u +%FT%TZ >"$profile/profile.stamp"

  echo "== ${preset} build with the profile ($out)"
  cmake -S . -B "$out" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_EXAMPLES=OFF \
    -DTAVRIX_PGO=USE -DTAVRIX_PGO_DIR="$profile" >/dev/null
  cmake --build "$out" --target "${targets[@]}" -j "$jobs"
} >&2
echo "$out"
