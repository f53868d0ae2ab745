#!/usr/bin/env bash
# `cmake --install` after building only what the README says to build: in a build folder of its
# own, configured as the quick start's (Release), the program alone is built (what ./tavrix
# builds), then the README's `installable` target; then it is installed into a new prefix, and
# what is there is checked and used: the program and its man page, and the library through
# pkg-config and CMake with the README's lines (scripts/run_examples.py, context installed).
# Compiled without optimisation, to be quick: which files the targets make does not depend on
# it; nor on the tests, benchmarks and examples, which are left out for the same reason.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build g++ pkg-config
build=build/install-check
prefix=$PWD/build/install-check-prefix
rm -rf "$build" "$prefix"
jobs=$(nproc 2>/dev/null || echo 2)

echo "== configure ${build} (Release, without optimisation)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_LTO=OFF -DCMAKE_C_FLAGS_RELEASE=-O0 \
  -DCMAKE_CXX_FLAGS_RELEASE=-O0 -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF -DTAVRIX_BUILD_EXAMPLES=OFF >/dev/null
echo "== the quick start's build, then the README's: cmake --build ... --target installable"
cmake --build "$build" --target tavrix -j "$jobs" >/dev/null
cmake --build "$build" --target installable -j "$jobs" >/dev/null
echo "== cmake --install ${build} --prefix ${prefix}"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "check-install: $*" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
for file in bin/tavrix "lib/libtavrix.so.${version%%.*}" lib/libtavrix.a include/tavrix/tavrix.h \
  include/tavrix/tavrix.hpp include/tavrix/tavrix_version.h lib/pkgconfig/tavrix.pc \
  lib/cmake/tavrix/tavrixConfig.cmake share/man/man1/tavrix.1.gz share/bash-completion/completions/tavrix \
  share/doc/tavrix/README.md share/doc/tavrix/LICENSE share/doc/tavrix/docs/format.md; do
  [ -e "$prefix/$file" ] || fail "${file} was not installed"
done
got=$("$prefix/bin/tavrix" --version)
[ "$got" = "tavrix ${version}" ] || fail "the installed tavrix --version printed '${got}'"
gzip -cd "$prefix/share/man/man1/tavrix.1.gz" | grep -q '^\.TH TAVRIX' || fail "the man page is not a man page"
echo "installed: $(cd "$prefix" && find . -type f | wc -l) files; ${got}"

echo "== the README's lines that build against the installed library"
python3 scripts/run_examples.py --context installed --prefix "$prefix"
