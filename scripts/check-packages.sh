#!/usr/bin/env bash
# Checks the release packages as a user meets them: makes them (scripts/package.sh, which
# reuses the Release and MinGW build folders) and checks what each one holds, with the version
# resources and manifest of the Windows files read back; installs and uninstalls the Windows
# setup program under wine (scripts/check-installer.sh); then installs the
# Debian packages, runs the installed tavrix (version, compress/decompress round trip), builds
# programs outside the tree against libtavrix-dev (a C program through pkg-config, linked to
# the shared and to the static library; a C++ program and a C-only project through
# find_package(tavrix), both ways) and runs them on a file, imports the installed Python module
# with Debian's python3 and compresses with it, and removes the packages again.
# Installing needs root and a machine without tavrix or libtavrix installed; elsewhere that
# part is skipped, except under CI, where it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-packages: $*" >&2; exit 1; }

zip=$(scripts/package.sh zip)
setup=$(scripts/package.sh setup)
mapfile -t debs < <(scripts/package.sh deb)
[ "${#debs[@]}" -eq 4 ] || fail "expected four Debian packages, got: ${debs[*]}"
deb_program=${debs[0]} deb_runtime=${debs[1]} deb_dev=${debs[2]} deb_python=${debs[3]}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
soversion=${version%%.*}
runtime=libtavrix${soversion}

# What the packages hold besides the executable and the library; nothing else may be
# installed (no test or benchmark program, nothing of GoogleTest).
docs=(README.md LICENSE)
if [ -f docs/format.md ]; then docs+=(docs/format.md); fi
headers=(include/tavrix/tavrix.h include/tavrix/tavrix.hpp include/tavrix/tavrix_version.h)
cmake_files=(lib/cmake/tavrix/tavrixConfig.cmake lib/cmake/tavrix/tavrixConfigVersion.cmake
  lib/cmake/tavrix/tavrixTargets.cmake lib/cmake/tavrix/tavrixTargets-release.cmake)

# Scratch space for files taken out of the packages (and, further down, the consumers).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The file list of an archive against the expected one.
same_files() {  # <what> <actual list> <expected list>
  if [ "$2" != "$3" ]; then
    echo "$1 holds:"; echo "$2"; echo "expected:"; echo "$3"
    fail "$1: unexpected content"
  fi
}
# The files and links of a .deb (a link by its own name).
deb_files() {
  dpkg-deb -c "$1" | awk '$1 ~ /^l/ {print $(NF-2); next} $NF !~ /\/$/ {print $NF}' | sort
}

echo "== ${zip}"
top="tavrix-${version}-win64"
listing=$(cmake -E tar tf "$zip")
echo "$listing"
same_files "$zip" "$(grep -v '/$' <<<"$listing" | sort)" \
  "$(printf "${top}/%s\n" tavrix.exe libtavrix.dll lib/libtavrix.a lib/libtavrix.dll.a lib/pkgconfig/tavrix.pc \
      "${docs[@]}" "${headers[@]}" "${cmake_files[@]}" | sort)"
# The zip ships no compiler runtime: the program and the DLL carry their own copy of it and
# import system DLLs only.
mkdir "$tmp/zip"
zip_path=$(realpath "$zip")
(cd "$tmp/zip" && cmake -E tar xf "$zip_path")
for file in tavrix.exe libtavrix.dll; do
  imports=$(x86_64-w64-mingw32-objdump -p "$tmp/zip/${top}/${file}" | sed -n 's/^\s*DLL Name: //p')
  echo "${file} imports: ${imports//$'\n'/ }"
  ! grep -qiE '^(libstdc\+\+|libgcc|libwinpthread)' <<<"$imports" \
    || fail "${file} needs a compiler runtime DLL beside it: ${imports//$'\n'/ }"
done

echo "== version resources and manifest"
scripts/install-deps.sh python3-pefile >&2
/usr/bin/python3 scripts/check-windows-resources.py "$version" \
  "$tmp/zip/${top}/tavrix.exe" "$tmp/zip/${top}/libtavrix.dll" "$setup"

echo "== ${setup}"
scripts/check-installer.sh "$setup"

echo "== ${deb_program}"
dpkg-deb -I "$deb_program"
depends=$(dpkg-deb -f "$deb_program" Depends)
[[ "$depends" != *libtavrix* ]] || fail "the program must carry the codec itself: Depends '${depends}'"
# Depends follows the executable's shared libraries: none for the static Release link (the
# default), libc6 and the C++ runtime's packages for a dynamic one.
dpkg-deb --fsys-tarfile "$deb_program" | tar -xO ./usr/bin/tavrix >"$tmp/tavrix"
needed=$(LC_ALL=C readelf -d "$tmp/tavrix" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "bin/tavrix needs: ${needed:-no shared library}"
if [ -z "$needed" ]; then
  [ -z "$depends" ] || fail "a static tavrix needs no package: Depends '${depends}'"
else
  [[ "$depends" == *libc6* ]] || fail "Depends was not computed: '${depends}'"
fi
same_files "$deb_program" "$(deb_files "$deb_program")" \
  "$(printf './usr/%s\n' bin/tavrix "${docs[@]/#/share/doc/tavrix/}" share/man/man1/tavrix.1.gz \
      share/bash-completion/completions/tavrix | sort)"

echo "== ${deb_runtime}"
dpkg-deb -I "$deb_runtime"
[ "$(dpkg-deb -f "$deb_runtime" Package)" = "$runtime" ] || fail "runtime package is not named ${runtime}"
same_files "$deb_runtime" "$(deb_files "$deb_runtime")" \
  "$(printf './usr/%s\n' "lib/libtavrix.so.${version}" "lib/libtavrix.so.${soversion}" \
      "share/doc/${runtime}/LICENSE" | sort)"
shlibs=$(dpkg-deb --ctrl-tarfile "$deb_runtime" | tar -xO ./shlibs)
grep -qx "libtavrix ${soversion} ${runtime} (= ${version})" <<<"$shlibs" || fail "${deb_runtime} has no shlibs entry"

echo "== ${deb_dev}"
dpkg-deb -I "$deb_dev"
[ "$(dpkg-deb -f "$deb_dev" Depends)" = "${runtime} (= ${version})" ] || fail "libtavrix-dev must depend on ${runtime}"
same_files "$deb_dev" "$(deb_files "$deb_dev")" \
  "$(printf './usr/%s\n' "${headers[@]}" "${cmake_files[@]}" lib/libtavrix.a lib/libtavrix.so lib/pkgconfig/tavrix.pc \
      share/doc/libtavrix-dev/LICENSE | sort)"

echo "== ${deb_python}"
dpkg-deb -I "$deb_python"
# The module for the python3 it was built with; the extension carries its own codec.
python_depends=$(dpkg-deb -f "$deb_python" Depends)
[[ "$python_depends" == *"python3 (>= "* && "$python_depends" == *"python3 (<< "* ]] \
  || fail "python3-tavrix must depend on one minor version of python3: '${python_depends}'"
[[ "$python_depends" != *libtavrix* ]] || fail "python3-tavrix must carry the codec itself: '${python_depends}'"
[[ "$python_depends" == *libc6* ]] || fail "python3-tavrix: Depends was not computed: '${python_depends}'"
soabi=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
pydir=lib/python3/dist-packages/tavrix
same_files "$deb_python" "$(deb_files "$deb_python")" \
  "$(printf './usr/%s\n' "${pydir}/_tavrix${soabi}" ${pydir}/__init__.py ${pydir}/_append.py ${pydir}/_file.py \
      ${pydir}/_fsspec.py ${pydir}/_tavrix.pyi ${pydir}/py.typed share/doc/python3-tavrix/LICENSE | sort)"
# The extension exports its module's entry alone (the codec's symbols stay inside).
dpkg-deb --fsys-tarfile "$deb_python" | tar -xO "./usr/${pydir}/_tavrix${soabi}" >"$tmp/_tavrix.so"
exported=$(nm -D --defined-only "$tmp/_tavrix.so" | awk '{print $3}')
[ "$exported" = PyInit__tavrix ] || fail "the Python extension exports more than PyInit__tavrix: ${exported//$'\n'/ }"

if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" != "true" ] || fail "installing the .deb packages needs root"
  echo "== installing the .deb packages skipped (needs root)"
  exit 0
fi

# A tavrix or libtavrix that is already on this machine (a package, or a file that dpkg would
# overwrite and then remove) belongs to its user: the check installs and removes only its own.
for package in tavrix "$runtime" libtavrix-dev python3-tavrix; do
  state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  if [ -e /usr/bin/tavrix ] || [ -e /usr/include/tavrix ] || [ -e /usr/lib/python3/dist-packages/tavrix ] || \
     { [ -n "$state" ] && [ "$state" != not-installed ] && [ "$state" != config-files ]; }; then
    [ "${CI:-}" != "true" ] || fail "${package} is already installed here (${state:-files in /usr}); the check needs a machine without it"
    echo "== installing the .deb packages skipped (${package} is already installed here; left alone)"
    exit 0
  fi
done

# The consumers are built with the system's C and C++ compilers, pkg-config and CMake.
scripts/install-deps.sh g++ pkgconf cmake >&2

trap 'dpkg -r python3-tavrix libtavrix-dev tavrix "$runtime" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
echo "== install ${debs[*]}"
# dpkg does not fetch dependencies; apt-get -f installs the missing ones and finishes.
if ! dpkg -i "${debs[@]}"; then
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq --no-install-recommends
fi
for package in tavrix "$runtime" libtavrix-dev python3-tavrix; do
  [ "$(dpkg-query -W -f='${Status}' "$package")" = "install ok installed" ] || fail "${package} did not install"
done

got=$(/usr/bin/tavrix --version)
[ "$got" = "tavrix ${version}" ] || fail "installed tavrix --version printed '${got}'"
echo "$got"
man -w tavrix >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || fail "man tavrix finds no page"
# A small file with some repetition, so that matches as well as literals are coded.
{ cat README.md; head -c 4096 /dev/urandom; cat README.md; } >"$tmp/sample"
(cd "$tmp" && /usr/bin/tavrix compress sample sample.tvx && /usr/bin/tavrix decompress sample.tvx sample.out)
cmp "$tmp/sample" "$tmp/sample.out" || fail "installed tavrix: the round trip changed the file"

# Each consumer writes the program's stream and reads it back.
consumer_round_trip() {  # <name> <command...>
  local name=$1
  shift
  rm -f "$tmp/c.tvx" "$tmp/c.out"
  "$@" || fail "${name}: the round trip failed"
  cmp "$tmp/c.tvx" "$tmp/sample.tvx" || fail "${name}: its stream differs from the program's"
  cmp "$tmp/c.out" "$tmp/sample" || fail "${name}: the round trip changed the file"
  echo "${name}: ok"
}
pipe_round_trip() {  # <tvx_pipe binary>
  "$1" <"$tmp/sample" >"$tmp/c.tvx" && "$1" -d <"$tmp/c.tvx" >"$tmp/c.out"
}

echo "== C program through pkg-config (shared and static)"
echo "pkg-config --cflags --libs tavrix: $(pkg-config --cflags --libs tavrix)"
echo "pkg-config --static --libs tavrix: $(pkg-config --static --libs tavrix)"
cc -std=c99 -Wall -Wextra -Werror -o "$tmp/pipe_shared" examples/tvx_pipe.c $(pkg-config --cflags --libs tavrix)
# ldd's list is taken whole before it is searched: under pipefail, `ldd | grep -q` fails at
# random when grep stops at its match while ldd still writes (SIGPIPE), most often under load.
needed=$(ldd "$tmp/pipe_shared")
grep -q "libtavrix.so.${soversion}" <<<"$needed" || fail "the shared C consumer does not load libtavrix.so.${soversion}"
consumer_round_trip "C, shared" pipe_round_trip "$tmp/pipe_shared"
cc -std=c99 -Wall -Wextra -Werror -o "$tmp/pipe_static" examples/tvx_pipe.c $(pkg-config --cflags tavrix) \
  -Wl,-Bstatic $(pkg-config --static --libs tavrix) -Wl,-Bdynamic
needed=$(ldd "$tmp/pipe_static") || fail "ldd cannot read the static C consumer"
! grep -q libtavrix <<<"$needed" || fail "the static C consumer loads libtavrix"
consumer_round_trip "C, static" pipe_round_trip "$tmp/pipe_static"

echo "== C++ program through find_package(tavrix)"
cmake -S tests/consumer -B "$tmp/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/consumer"
for kind in shared static; do
  consumer_round_trip "C++, ${kind}" "$tmp/consumer/consumer_${kind}" "$tmp/sample" "$tmp/c.tvx" "$tmp/c.out"
done

echo "== C program through find_package(tavrix), in a project without C++"
cmake -S tests/consumer/c -B "$tmp/c_consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/c_consumer"
for kind in shared static; do
  consumer_round_trip "C through CMake, ${kind}" pipe_round_trip "$tmp/c_consumer/pipe_${kind}"
done

echo "== Python module with Debian's python3"
# From a folder outside the tree (python/tavrix there has no compiled part), writing the
# program's stream and reading it back, through a file and through the one-shot calls.
(cd "$tmp" && /usr/bin/python3 -c '
import sys, tavrix
data = open("sample", "rb").read()
with tavrix.open("py.tvx", "wb") as f:
    f.write(data)
stream = open("py.tvx", "rb").read()
assert tavrix.compress(data) == stream, "one-shot and file streams differ"
assert tavrix.decompress(stream) == data and tavrix.open("py.tvx").read() == data, "round trip"
print("tavrix", tavrix.__version__, "from", tavrix.__file__)
') || fail "the installed Python module failed"
cmp "$tmp/py.tvx" "$tmp/sample.tvx" || fail "the Python module's stream differs from the program's"
echo "Python: ok"

echo "== remove the packages"
dpkg -r python3-tavrix libtavrix-dev tavrix "$runtime"
for gone in /usr/bin/tavrix /usr/include/tavrix "/usr/lib/libtavrix.so.${soversion}" /usr/lib/pkgconfig/tavrix.pc \
  /usr/lib/python3/dist-packages/tavrix; do
  [ ! -e "$gone" ] || fail "${gone} is still there after dpkg -r"
done
echo "== packages ok"
