# Sourced by the scripts that run Windows programs under wine (test-windows.sh,
# check-installer.sh): the settings the tests rely on, and wine_prepare, which readies the
# prefix and one wineserver for the whole script.

export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
# WINEDEBUG=-all also silences the wrapper's "wine32 is missing" hint at every start.
export WINEDEBUG=-all
# No Mono or Gecko installer attempts, no crash dialog on stdout (winedbg), no menu
# entries under $HOME (winemenubuilder).
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
# Under the C locale wine drops the high bit of non-ASCII arguments and file names.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

# A new prefix takes 10-20 s; wineboot returns before its helpers are done, and
# wineserver -w waits for them. Building it first, not on the first test, keeps test
# discovery within its timeout.
# Then one server for the whole run, and wine's services started once with harmless stdio:
# otherwise each test's first wine start launches them with that test's stderr pipe, and
# they hold it open for seconds after the test has ended (or forever, with a persistent
# server), so every reader of that pipe waits. The caller ends the server with
# `wineserver -k` at exit (a trap).
wine_prepare() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== wine prefix"
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
  fi
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine wineboot </dev/null >/dev/null 2>&1
}
