#!/usr/bin/env bash
# Checks the Windows setup program under wine as a user meets it: makes it (scripts/package.sh
# setup), then for each starting PATH installs it silently (/S), runs `tavrix --version` in a
# new process that finds it through PATH, uninstalls it silently, and checks that nothing is
# left and PATH is exactly as before. The starting PATHs: none, a normal one, one that holds
# the folder already, one over 1,023 characters (which the setup must leave whole), and a
# machine PATH with /AllUsers.
#
# Usage: scripts/check-installer.sh [SETUP_EXE]   (default: make it with scripts/package.sh)
# Runs alone; scripts/check-packages.sh runs it after the other packages.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-installer: $*" >&2; exit 1; }

scripts/install-deps.sh wine wine64 >&2
setup=${1:-$(scripts/package.sh setup)}
setup=$(realpath "$setup")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw/CMakeCache.txt)

. scripts/wine-env.sh
SECONDS=0
wine_prepare
trap 'wineserver -k 2>/dev/null || true' EXIT
echo "== wine ready after ${SECONDS} s"

user_env='HKCU\Environment'
machine_env='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\tavrix'
# The folders the setup picks: the user's own programs folder, or Program Files.
user_dir=$(wine cmd /c 'echo %LOCALAPPDATA%\Programs\tavrix' </dev/null | tr -d '\r')
machine_dir='C:\Program Files\tavrix'
[[ "$user_dir" == ?:\\* ]] || fail "no user folder: '${user_dir}'"

# path_value KEY: the PATH value of KEY as "TYPE VALUE", or "none".
path_value() {
  local line
  line=$(wine reg query "$1" /v Path </dev/null 2>/dev/null | tr -d '\r' | grep -E '^ +Path +REG_' || true)
  if [ -z "$line" ]; then
    echo none
  else
    sed -E 's/^ +Path +(REG_[A-Z_]+) {4}/\1 /' <<<"$line"
  fi
}
# set_path KEY none|VALUE
set_path() {
  if [ "$2" = none ]; then
    wine reg delete "$1" /v Path /f </dev/null >/dev/null 2>&1 || true
  else
    wine reg add "$1" /v Path /t REG_EXPAND_SZ /d "$2" /f </dev/null >/dev/null
  fi
}
unix_path() { wine winepath -u "$1" </dev/null 2>/dev/null | tr -d '\r'; }

# check_case NAME KEY START_PATH MODE ON_PATH: installs in MODE (CurrentUser or AllUsers) with
# KEY's PATH set to START_PATH, and expects tavrix to be found through PATH when ON_PATH is yes.
check_case() {
  local name=$1 key=$2 start=$3 mode=$4 on_path=$5 dir before after status got
  echo "== ${name}"
  dir=$user_dir
  if [ "$mode" = AllUsers ]; then dir=$machine_dir; fi
  start=${start//@DIR@/$dir}
  set_path "$key" "$start"
  before=$(path_value "$key")

  status=0
  wine "$setup" /S "/$mode" </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "${name}: the setup ended with status ${status}"
  local folder
  folder=$(unix_path "$dir")
  for file in tavrix.exe README.md LICENSE docs/format.md uninstall.exe; do
    [ -f "$folder/$file" ] || fail "${name}: ${dir}\\${file} was not installed"
  done
  local root=HKCU
  if [ "$mode" = AllUsers ]; then root=HKLM; fi
  wine reg query "$root\\$uninstall_key" /v UninstallString </dev/null 2>/dev/null | grep -q uninstall.exe ||
    fail "${name}: no uninstaller registered under ${root}"

  # A new process (cmd) with the environment that the registry now gives, finding the
  # program through PATH as a console would.
  got=$(cd /tmp && wine cmd /c tavrix --version </dev/null 2>/dev/null | tr -d '\r' || true)
  if [ "$on_path" = yes ]; then
    [ "$got" = "tavrix ${version}" ] || fail "${name}: tavrix --version through PATH printed '${got}'"
    echo "tavrix --version through PATH: ${got}"
  else
    [ "$got" != "tavrix ${version}" ] || fail "${name}: tavrix was found through PATH"
  fi
  # The folder was there already, or the PATH is too long to edit: it stays as it was.
  if [ "$on_path" = no ] || [[ "$start" == *"$dir"* ]]; then
    after=$(path_value "$key")
    [ "$after" = "$before" ] || fail "${name}: the setup changed a PATH it must leave alone: '${after}'"
    echo "PATH left as it was"
  fi

  status=0
  wine "$folder/uninstall.exe" /S </dev/null >/dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "${name}: the uninstaller ended with status ${status}"
  # The uninstaller runs from a copy of itself in the temporary folder and returns at once;
  # it is done when the folder has gone.
  for _ in $(seq 1 120); do
    [ -e "$folder" ] || break
    sleep 0.25
  done
  [ ! -e "$folder" ] || fail "${name}: ${dir} is still there after the uninstall: $(ls -R "$folder")"
  if wine reg query "$root\\$uninstall_key" </dev/null >/dev/null 2>&1; then
    fail "${name}: the uninstall key is still there"
  fi
  after=$(path_value "$key")
  [ "$after" = "$before" ] || fail "${name}: PATH after the uninstall: '${after}', before: '${before}'"
  echo "uninstalled; PATH as before"
}

long_path=$(for i in $(seq -w 1 60); do printf 'C:\\long path\\tools%s;' "$i"; done)
long_path=${long_path%;}
[ "${#long_path}" -gt 1023 ] || fail "the long PATH has only ${#long_path} characters"

machine_before=$(path_value "$machine_env")
user_before=$(path_value "$user_env")
check_case "no user PATH" "$user_env" none CurrentUser yes
check_case "a normal user PATH" "$user_env" 'C:\tools;C:\other tools\bin' CurrentUser yes
check_case "a user PATH that ends with ;" "$user_env" 'C:\tools;' CurrentUser yes
check_case "a user PATH that holds the folder" "$user_env" 'C:\tools;@DIR@;C:\more' CurrentUser yes
check_case "a user PATH of ${#long_path} characters" "$user_env" "$long_path" CurrentUser no
set_path "$user_env" none
machine_start=${machine_before#* }
[ "$machine_before" != none ] || fail "the prefix has no machine PATH"
check_case "the machine PATH, /AllUsers" "$machine_env" "$machine_start" AllUsers yes
[ "$(path_value "$user_env")" = none ] || fail "the /AllUsers install touched the user PATH"
[ "$user_before" = none ] || set_path "$user_env" "${user_before#* }"
echo "== setup program ok (${SECONDS} s)"
