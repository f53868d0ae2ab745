#!/usr/bin/env bash
# Cross-builds tavrix for Windows x86-64 with MinGW-w64 and runs every test under wine, then the end-to-end check against the native build.
# --build-only: install the toolchain and build, nothing else (scripts/test.sh's build stage).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_only=0
if [ "${1:-}" = "--build-only" ]; then build_only=1; fi

# Without recommends, wine would also pull GStreamer, Mesa and the like: hundreds of MB
# that a console program never uses.
scripts/install-deps.sh cmake ninja-build g++ googletest g++-mingw-w64-x86-64-posix wine wine64

jobs=$(nproc 2>/dev/null || echo 2)
SECONDS=0

if [ "$build_only" -eq 1 ]; then
  echo "== mingw build"
  cmake --preset mingw -DTAVRIX_WERROR=ON >/dev/null
  cmake --build --preset mingw -j "$jobs"
  exit 0
fi

. scripts/wine-env.sh
wine_prepare
trap 'wineserver -k 2>/dev/null || true' EXIT
echo "== wine ready after ${SECONDS} s"

echo "== mingw build"
cmake --preset mingw -DTAVRIX_WERROR=ON >/dev/null
cmake --build --preset mingw -j "$jobs"
echo "== mingw tests"
# A test whose wine process fails to start at all (seen now and then: a run that ends within
# 10 ms with no output) is run again, up to twice; a real failure fails every time.
ctest --preset mingw -j "$jobs" --repeat until-pass:3

# The end-to-end check compares with the native Release build (scripts/test.sh has
# usually built it already; then this is a no-op).
echo "== windows end to end"
if [ ! -f build/release/CMakeCache.txt ]; then
  cmake --preset release -DTAVRIX_WERROR=ON >/dev/null
fi
cmake --build --preset release --target tavrix -j "$jobs" >/dev/null
scripts/e2e-windows.sh build/mingw/src/tavrix.exe build/release/src/tavrix
echo "== windows part took ${SECONDS} s"
