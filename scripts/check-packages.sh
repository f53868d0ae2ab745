#!/usr/bin/env bash
# Checks the release packages as a user meets them: makes both (scripts/package.sh, which
# reuses the Release and MinGW build folders), checks what each one holds, then installs the
# Debian package, runs the installed tavrix (version, compress/decompress round trip) and
# removes the package again. Installing needs root and a machine without tavrix installed;
# elsewhere that part is skipped, except under CI, where it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-packages: $*" >&2; exit 1; }

zip=$(scripts/package.sh zip)
deb=$(scripts/package.sh deb)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)

# What both packages hold besides the executable; nothing else may be installed (no
# test or benchmark program, nothing of GoogleTest).
docs=(README.md LICENSE)
if [ -f docs/format.md ]; then docs+=(docs/format.md); fi

# The file list of an archive against the expected one.
same_files() {  # <what> <actual list> <expected list>
  if [ "$2" != "$3" ]; then
    echo "$1 holds:"; echo "$2"; echo "expected:"; echo "$3"
    fail "$1: unexpected content"
  fi
}

echo "== ${zip}"
top="tavrix-${version}-win64"
listing=$(cmake -E tar tf "$zip")
echo "$listing"
same_files "$zip" "$(grep -v '/$' <<<"$listing" | sort)" \
  "$(printf "${top}/%s\n" tavrix.exe "${docs[@]}" | sort)"

echo "== ${deb}"
dpkg-deb -I "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* ]] || fail "Depends was not computed: '${depends}'"
same_files "$deb" "$(dpkg-deb -c "$deb" | awk '$NF !~ /\/$/ {print $NF}' | sort)" \
  "$(printf './usr/%s\n' bin/tavrix "${docs[@]/#/share/doc/tavrix/}" | sort)"

if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" != "true" ] || fail "installing the .deb needs root"
  echo "== installing ${deb} skipped (needs root)"
  exit 0
fi

# A tavrix that is already on this machine (a package, or a file that dpkg would overwrite
# and then remove) belongs to its user: the check installs and removes only its own.
state=$(dpkg-query -W -f='${db:Status-Status}' tavrix 2>/dev/null || true)
if [ -e /usr/bin/tavrix ] || { [ -n "$state" ] && [ "$state" != not-installed ] && [ "$state" != config-files ]; }; then
  [ "${CI:-}" != "true" ] || fail "tavrix is already installed here (${state:-/usr/bin/tavrix}); the check needs a machine without it"
  echo "== installing ${deb} skipped (tavrix is already installed here; left alone)"
  exit 0
fi

tmp=$(mktemp -d)
trap 'dpkg -r tavrix >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
echo "== install ${deb}"
# dpkg does not fetch dependencies; apt-get -f installs the missing ones and finishes.
if ! dpkg -i "$deb"; then
  DEBIAN_FRONTEND=noninteractive apt-get install -f -y -qq --no-install-recommends
fi
dpkg-query -W -f='${Status}\n' tavrix | grep -qx "install ok installed" || fail "tavrix did not install"

got=$(/usr/bin/tavrix --version)
[ "$got" = "tavrix ${version}" ] || fail "installed tavrix --version printed '${got}'"
echo "$got"
# A small file with some repetition, so that matches as well as literals are coded.
{ cat README.md; head -c 4096 /dev/urandom; cat README.md; } >"$tmp/sample"
(cd "$tmp" && /usr/bin/tavrix compress sample sample.tvx && /usr/bin/tavrix decompress sample.tvx sample.out)
cmp "$tmp/sample" "$tmp/sample.out" || fail "installed tavrix: the round trip changed the file"

echo "== remove tavrix"
dpkg -r tavrix
[ ! -e /usr/bin/tavrix ] || fail "/usr/bin/tavrix is still there after dpkg -r"
echo "== packages ok"
