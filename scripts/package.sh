#!/usr/bin/env bash
# Makes the release packages in build/packages/:
#   scripts/package.sh deb   from the Release build (build/release): tavrix_<version>_amd64.deb
#                            (the program), libtavrix0_<version>_amd64.deb (the shared library),
#                            libtavrix-dev_<version>_amd64.deb (headers, static library,
#                            pkg-config and CMake files); and from a build folder of its own
#                            (build/python-deb) python3-tavrix_<version>_amd64.deb (the Python
#                            module, for Debian's python3)
#   scripts/package.sh zip   tavrix-<version>-win64.zip from the MinGW build (build/mingw): the
#                            program, the DLL, include/ and lib/
#   scripts/package.sh setup tavrix-<version>-win64-setup.exe from the MinGW build: the Windows
#                            setup program (packaging/windows/setup.nsi, made with Debian's
#                            makensis) with the program, README, license and format description
# Installs what is missing, configures and builds only what is installed in the existing build
# folder, then packs it with CPack. Progress goes to standard error; standard output gets the
# packages' paths alone, one a line.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  # dpkg-shlibdeps (dpkg-dev) computes the Depends line; CPack finds the executable with file.
  # python3-dev: the Python module's extension (TAVRIX_BUILD_PYTHON, in its own build folder).
  deb) preset=release; generator=DEB; deps=(g++ dpkg-dev file python3-dev) ;;
  zip) preset=mingw; generator=ZIP; deps=(g++-mingw-w64-x86-64-posix) ;;
  setup) preset=mingw; generator=; deps=(g++-mingw-w64-x86-64-posix nsis) ;;
  *) echo "usage: scripts/package.sh deb|zip|setup" >&2; exit 2 ;;
esac

{
  # googletest: the presets configure the tests too (nothing of them is built here).
  scripts/install-deps.sh cmake ninja-build googletest "${deps[@]}"
  echo "== ${1} package from the ${preset} build"
  # Configuring again picks up files added since (docs/format.md) and keeps cached options.
  configure=()
  targets=(installable)  # what cmake --install installs (cmake/packaging.cmake)
  if [ "$1" = deb ]; then
    # The Release build stays without the Python module, whose option is only ever set in the
    # folder below (an earlier version of this script left it on here: switched off again).
    configure=(-DTAVRIX_BUILD_PYTHON=OFF)
  fi
  if [ "$1" = setup ]; then targets=(tavrix); fi
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake --preset "$preset" "${configure[@]}" >/dev/null
  cmake --build --preset "$preset" --target "${targets[@]}" -j "$jobs"
  if [ -n "$generator" ]; then
    cpack --config "build/${preset}/CPackConfig.cmake" -G "$generator" -B build/packages
  fi
  if [ "$1" = deb ]; then
    # python3-tavrix: the module for Debian's own python3 (not another python3 on PATH), built
    # as in the Release build but in a folder of its own, so that the PIC copy of the codec,
    # the extension and its install rules never enter build/release; packed alone from there.
    python_build=build/python-deb
    cmake -S . -B "$python_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_PYTHON=ON \
      -DPython3_EXECUTABLE=/usr/bin/python3 -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF \
      -DTAVRIX_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$python_build" --target tavrix_python -j "$jobs"
    cpack --config "${python_build}/CPackConfig.cmake" -G "$generator" -B build/packages \
      -D CPACK_COMPONENTS_ALL=python
  fi
} >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/${preset}/CMakeCache.txt")
if [ "$1" = setup ]; then
  # The program's component, installed stripped into a folder of its own, is what the setup
  # program packs.
  stage=build/packages/setup-stage
  rm -rf "$stage"
  mkdir -p build/packages
  cmake --install "build/${preset}" --component program --prefix "$stage" --strip >&2
  makensis -V2 -DVERSION="$version" -DSTAGE="$(realpath "$stage")" \
    -DOUTFILE="$(realpath build/packages)/tavrix-${version}-win64-setup.exe" packaging/windows/setup.nsi >&2
  rm -rf "$stage"
fi
case "$1" in
  deb)
    arch=$(dpkg --print-architecture)
    packages=()
    for name in tavrix "libtavrix${version%%.*}" libtavrix-dev python3-tavrix; do
      packages+=("build/packages/${name}_${version}_${arch}.deb")
    done
    ;;
  zip) packages=("build/packages/tavrix-${version}-win64.zip") ;;
  setup) packages=("build/packages/tavrix-${version}-win64-setup.exe") ;;
esac
for package in "${packages[@]}"; do
  if [ ! -f "$package" ]; then
    echo "package.sh: CPack did not write ${package}" >&2
    exit 1
  fi
  echo "$package"
done
