#!/bin/sh
# Runs a Windows program under Wine with the project's settings. CMake uses it
# as the emulator for the Windows build's tests, so `ctest --preset windows`
# works on its own: the first call starts the test display, creates the prefix
# and starts a warmed-up persistent wineserver; later calls find them up.
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/wine-env.sh"
wine_ready || exit 1
exec "$WINE" "$@"
