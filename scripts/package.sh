#!/usr/bin/env bash
# Makes the release packages in build/packages/:
#   scripts/package.sh deb   from the profile-guided Release build (scripts/pgo-build.sh, in
#                            build/release-pgo): tavrix_<version>_amd64.deb
#                            (the program), libtavrix0_<version>_amd64.deb (the shared library)
#                            and libtavrix-dev_<version>_amd64.deb (headers, static library,
#                            pkg-config and CMake files)
#   scripts/package.sh zip   tavrix-<version>-win64.zip from the MinGW build (build/mingw): the
#                            program, the DLL, include/ and lib/
# Installs what is missing, configures and builds only what is installed in the existing build
# folder, then packs it with CPack. Progress goes to standard error; standard output gets the
# packages' paths alone, one a line.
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
  targets=(tavrix tavrix_shared tavrix_static)
  if [ "$1" = deb ]; then
    # The program and the codec objects built with the profile of a training run over
    # tests/data/corpus (bench/README.md, round four); the build folder is its own.
    echo "== ${1} package from the profile-guided ${preset} build"
    dir=$(scripts/pgo-build.sh --preset "$preset" "${targets[@]}" tavrix_man)
  else
    echo "== ${1} package from the ${preset} build"
    # Configuring again picks up files added since (docs/format.md) and keeps cached options.
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target "${targets[@]}" -j "$(nproc 2>/dev/null || echo 2)"
    dir=build/$preset
  fi
  cpack --config "$dir/CPackConfig.cmake" -G "$generator" -B build/packages
} >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
case "$1" in
  deb)
    arch=$(dpkg --print-architecture)
    packages=()
    for name in tavrix "libtavrix${version%%.*}" libtavrix-dev; do
      packages+=("build/packages/${name}_${version}_${arch}.deb")
    done
    ;;
  zip) packages=("build/packages/tavrix-${version}-win64.zip") ;;
esac
for package in "${packages[@]}"; do
  if [ ! -f "$package" ]; then
    echo "package.sh: CPack did not write ${package}" >&2
    exit 1
  fi
  echo "$package"
done
