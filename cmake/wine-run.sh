#!/bin/sh
# Runs a Windows program under wine with the settings the tests rely on; CTest's emulator for the MinGW build.
#
# scripts/test-windows.sh prepares the prefix and keeps one wineserver running for the
# whole test run; without that, every start costs seconds (and a first start creates the
# prefix). The defaults below let a test binary be started by hand all the same.
root=$(cd "$(dirname "$0")/.." && pwd)
: "${WINEPREFIX:=$root/build/wineprefix}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d}"
# wine drops the high bit of non-ASCII arguments and file names under the C locale.
LC_ALL=C.UTF-8
# Console programs need no display; a desktop session's would only slow the start.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES LC_ALL
exec wine "$@"
