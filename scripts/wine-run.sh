#!/bin/sh
# Runs a Windows program under Wine with the project's settings. CMake uses it
# as the emulator for the Windows build's tests; scripts/test.sh prepares the
# prefix, the display and a persistent wineserver before ctest calls it.
repo=$(cd "$(dirname "$0")/.." && pwd)
: "${WINEPREFIX:=$repo/build/wine-prefix}"
: "${WINEDEBUG:=-all}"
# No Mono or Gecko install, and no debugger output from a crashing program.
: "${WINEDLLOVERRIDES:=mscoree,mshtml=;winedbg.exe=d}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
exec /usr/lib/wine/wine64 "$@"
