#!/usr/bin/env bash
# Installs what is missing, builds tavrix and runs every test: a Release build, an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the Windows build under wine, and the
# release packages made from the Release and Windows builds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build g++ googletest

jobs=$(nproc 2>/dev/null || echo 2)
for preset in release asan; do
  echo "== ${preset} build"
  cmake --preset "$preset" -DTAVRIX_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== ${preset} tests"
  ctest --preset "$preset" -j "$jobs"
done

# CI also fuzzes each harness for 90 s (about three minutes in all); locally: scripts/fuzz-smoke.sh.
if [ "${CI:-}" = "true" ]; then scripts/fuzz-smoke.sh; fi

# After the Release build: the Windows end-to-end check compares with its binary.
scripts/test-windows.sh

# The zip needs the MinGW build that the Windows part has just made; the .deb the Release build.
scripts/check-packages.sh

# The Python module: pip install in a new virtual environment, the wheel, pytest (about three
# minutes on two cores).
scripts/test-python.sh
