#!/bin/sh
# Builds the Linux and the Windows presets and runs every test, the Windows
# tests under Wine. Installs what is missing first; safe to run again.
#   scripts/test.sh [--quick]
#     --quick: only the shell scripts' check and the Linux build and its tests
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
fail_prefix='test: '
. scripts/lib.sh
. scripts/packages.sh
quick=
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

if [ -n "$quick" ]; then
  ensure_packages "$LINUX_PACKAGES" "$LINT_PACKAGES"
else
  ensure_packages "$LINUX_PACKAGES" "$LINT_PACKAGES" "$DEB_PACKAGES" "$LINUXPKG_PACKAGES" "$FUZZ_PACKAGES" "$WINDOWS_PACKAGES" "$WINPKG_PACKAGES"
fi
# Every shell script, before anything is built.
scripts/shellcheck.sh

# One virtual display for both lanes: the Linux alert tests show real zenity
# dialogs on it (KIV_TEST_X_DISPLAY), and every Wine process uses it.
export DISPLAY=":${KIV_TEST_DISPLAY:-97}"
. scripts/display.sh
display_pid=
wine_started=
ahead_pid=
display_up || display_start
export KIV_TEST_X_DISPLAY="$DISPLAY"
# Whatever this run started is stopped again, however it ends.
trap '[ -z "$wine_started" ] || "$WINESERVER" -k || true; [ -z "$display_pid" ] || kill "$display_pid" 2>/dev/null || true; [ -z "$ahead_pid" ] || kill -- "-$ahead_pid" 2>/dev/null || true' EXIT

cmake --preset linux
cmake --build --preset linux
if [ -z "$quick" ]; then
  # The other builds, one after the other at the lowest priority, while the
  # tests below run: those spend most of their time waiting on children,
  # sockets and the display, and leave a core or more idle. In a session of
  # its own, so that the trap above ends the whole build. Each build's output
  # is shown when the tests that need it begin (await_build).
  rm -rf build/ahead
  setsid scripts/build-ahead.sh linux-asan linux-tsan linux-fuzz windows reproducible &
  ahead_pid=$!
fi
# await_build preset: waits for scripts/build-ahead.sh to finish the preset,
# shows its output, and fails if it did not build (or the script itself ended
# without a word on it: `alive` takes its unreaped zombie for ended).
await_build() {
  while [ ! -e "build/ahead/$1.rc" ] && alive "$ahead_pid"; do
    sleep 1
  done
  cat "build/ahead/$1.log" 2>/dev/null || true
  [ "$(cat "build/ahead/$1.rc" 2>/dev/null)" = 0 ] || fail "the $1 build failed (its output is above)"
}
ctest --preset linux
[ -z "$quick" ] || exit 0
# Launch/-stop cycles, hard kills and a flood, in short.
tests/stress/stress.sh --short --strict
# Randomised rounds of real use: double launches, requests to end and hard
# kills at random moments, daemonising services; nothing may be left.
tests/stress/soak.sh --short
# The Debian package: built, checked by lintian, installed, used from PATH and
# in Chromium on the test display, purged again.
tests/packages/deb.sh
tests/packages/deb-browser.sh
# The tarball and the RPM: contents, rpmlint, and both run unpacked (the
# tarball from a folder with spaces and letters outside ASCII in its name).
tests/packages/linux.sh

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer.
await_build linux-asan
ctest --preset linux-asan

# ThreadSanitizer: the exit watcher, the output copier, the tail, the signal
# waiter and the home-layout cache run on threads of their own. It looks for
# races between threads, so this build leaves out the tests whose code under
# test never runs on more than one thread (SINGLE_THREADED in their
# kiv_add_test: the command-line, PID-file and port-lock, relaunch-record and
# fake-service tests); they run in the two builds above. Every test of code
# that starts a thread, and every test that runs the launcher or the service
# past its command line, runs here.
await_build linux-tsan
ctest --preset linux-tsan

# Every fuzz target briefly, from its seed corpus (a minute or two in all).
# The script configures and builds the preset again, which finds it done.
await_build linux-fuzz
scripts/fuzz.sh 100000

await_build windows

# Wine: a prefix of our own, one virtual display for every Wine process, and a
# persistent wineserver whose background services were started with their
# standard streams on /dev/null (otherwise they hold ctest's pipes open).
# wine-run.sh, which ctest runs every test through, would do the same; done
# here first so this run stops the server again at the end.
. scripts/wine-env.sh
wine_started=1
wine_ready

# Every failure counts, except Wine failing to start a program at all: those
# cases alone are run again (see the script).
scripts/wine-ctest.sh
# Hard kills of the Windows launcher: nothing it started may outlive it; and
# double launches, one of which reuses the other's service.
tests/stress/wine-kills.sh 6 4
# The setup program and the portable zip (built by the windows preset above),
# installed and run under Wine in a prefix of their own.
tests/packages/windows.sh
# The winget manifests of the setup program: valid against the winget
# schemas, with its hash; and broken copies that the checker must reject.
tests/packages/winget.sh
# The all-users install beside a per-user one: both scopes installed,
# upgraded with Kiv running, the interactive scope page driven with the
# keyboard, uninstalled; the winget manifests' entries against the registry.
tests/packages/windows-allusers.sh
# The Windows Installer package under Wine's msiexec: its tables, silent
# install, upgrade over a running Kiv, refused downgrade, a held file,
# uninstall, and one owner per folder with the all-users setup program.
tests/packages/windows-msi.sh
# The signing step with a throwaway certificate: signed packages in
# build/windows/packages/signed that verify, and whose setup program installs
# and uninstalls under Wine.
tests/packages/signed.sh
# Reproducible builds: the committed tree built once more in a fresh clone in
# another folder, every artefact compared byte for byte with this run's.
# The second build was made behind the Windows tests (build-ahead.sh).
await_build reproducible
scripts/reproducible.sh
