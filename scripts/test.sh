#!/bin/sh
# Builds the Linux and the Windows presets and runs every test, the Windows
# tests under Wine. Installs what is missing first; safe to run again.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
ensure_packages $LINUX_PACKAGES $FUZZ_PACKAGES $WINDOWS_PACKAGES

# One virtual display for both lanes: the Linux alert tests show real zenity
# dialogs on it (KIV_TEST_X_DISPLAY), and every Wine process uses it.
display=:${KIV_TEST_DISPLAY:-97}
xvfb_pid=
wine_started=
if ! [ -e "/tmp/.X11-unix/X${display#:}" ]; then
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
fi
export DISPLAY="$display" KIV_TEST_X_DISPLAY="$display"
# Whatever this run started is stopped again, however it ends.
trap '[ -z "$wine_started" ] || /usr/lib/wine/wineserver -k || true; [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT

cmake --preset linux
cmake --build --preset linux
ctest --preset linux

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake --preset linux-asan
cmake --build --preset linux-asan
ctest --preset linux-asan

# The same tests with ThreadSanitizer. Its preset sets handle_segv=0: a test
# kills the fake service with SIGSEGV and expects a death by that signal, which
# the sanitizer's own handler would turn into "exit status 66" whenever the
# signal arrives after the runtime has started in the child.
cmake --preset linux-tsan
cmake --build --preset linux-tsan
ctest --preset linux-tsan

# The fuzz targets, a short run each from their seed corpora.
scripts/fuzz.sh 50000

cmake --preset windows
cmake --build --preset windows

# Wine: a prefix of our own, one virtual display for every Wine process, and a
# persistent wineserver whose background services were started with their
# standard streams on /dev/null (otherwise they hold ctest's pipes open).
export WINEPREFIX="$repo/build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine_started=1
if ! [ -f "$WINEPREFIX/system.reg" ]; then
  /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
# Message boxes: with no window manager Wine draws them itself (Managed=N),
# and Chinese text needs a font that has it in place of SimSun. Set on every
# run, so an older prefix gets it too.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun /d 'WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
# A server left running by an earlier run is reused.
/usr/lib/wine/wineserver -p 2>/dev/null || true
/usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
# The first window of a session starts Wine's desktop process, which keeps the
# standard streams of the program that caused it: a test's pipes would stay
# open until the desktop quits. A minimised window started here owns it.
/usr/lib/wine/wine64 start /min notepad.exe </dev/null >/dev/null 2>&1 || true

# Every failure counts, except Wine failing to start a program at all: those
# cases alone are run again (see the script).
scripts/wine-ctest.sh
