#!/usr/bin/env bash
# Makes a release package in build/packages/:
#   scripts/package.sh deb   tavrix_<version>_amd64.deb from the Release build (build/release)
#   scripts/package.sh zip   tavrix-<version>-win64.zip from the MinGW build (build/mingw)
# Installs what is missing, configures and builds only the tavrix executable in the existing
# build folder, then packs it with CPack. Progress goes to standard error; standard output
# gets the package's path alone.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  # dpkg-shlibdeps (dpkg-dev) computes the Depends line; CPack finds the executable with file.
  deb) preset=release; generator=DEB; deps=(g++ dpkg-dev file) ;;
  zip) preset=mingw; generator=ZIP; deps=(g++-mingw-w64-x86-64-posix) ;;
  *) echo "usage: scripts/package.sh deb|zip" >&2; exit 2 ;;
esac

{
  # googletest: the presets configure the tests too (nothing of them is built here).
  scripts/install-deps.sh cmake ninja-build googletest "${deps[@]}"
  echo "== ${1} package from the ${preset} build"
  # Configuring again picks up files added since (docs/format.md) and keeps cached options.
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target tavrix -j "$(nproc 2>/dev/null || echo 2)"
  cpack --config "build/${preset}/CPackConfig.cmake" -G "$generator" -B build/packages
} >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/${preset}/CMakeCache.txt")
case "$1" in
  deb) package="build/packages/tavrix_${version}_$(dpkg --print-architecture).deb" ;;
  zip) package="build/packages/tavrix-${version}-win64.zip" ;;
esac
if [ ! -f "$package" ]; then
  echo "package.sh: CPack did not write ${package}" >&2
  exit 1
fi
echo "$package"
