# shellcheck shell=sh
# Sourced by scripts/test.sh and scripts/wine-run.sh: the project's Wine
# settings, and wine_ready, which makes sure the test display, the prefix and
# a warmed-up persistent wineserver exist. Safe to call from many processes at
# once; when everything is up it costs one readlink.
#
# Needs $repo (the repository's top folder) to be set.

. "${repo:?}/scripts/lib.sh"

export WINEPREFIX="${WINEPREFIX:-$repo/build/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko install, and no debugger output from a crashing program.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
# One virtual display for every Wine process: Wine's desktop process keeps the
# display of whoever started it.
export DISPLAY=":${KIV_TEST_DISPLAY:-97}"
. "$repo/scripts/display.sh"
# Wine names Unix files in the locale's character set; without a UTF-8 one
# (a bare shell often has no LANG at all) a file name outside ASCII cannot be
# created.
case ${LC_ALL:-${LC_CTYPE:-${LANG:-}}} in
  *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

# "<pid> <server folder name>" of the server wine_ready last started and warmed
# up. Inside the prefix, so a new prefix starts without it.
_kiv_marker="$WINEPREFIX/.kiv-wineserver"

# Whether the display and the server that the marker names are up.
_kiv_wine_up() {
  display_up || return 1
  [ -f "$_kiv_marker" ] || return 1
  read -r _kiv_pid _kiv_key <"$_kiv_marker" || return 1
  # The server's working directory is its socket folder, named after the
  # prefix's device and inode.
  case $(readlink "/proc/$_kiv_pid/cwd" 2>/dev/null) in
    */"$_kiv_key") return 0 ;;
  esac
  return 1
}

# The minimised notepad that owns Wine's desktop process (see below). An end of
# the session (a test runs `wineboot --end-session`) ends it, so it is checked
# and started again apart from the server.
_kiv_keeper="$WINEPREFIX/.kiv-desktop-keeper"
_kiv_keeper_up() {
  [ -f "$_kiv_keeper" ] || return 1
  read -r _kiv_kpid <"$_kiv_keeper" || return 1
  case $(tr '\0' ' ' 2>/dev/null <"/proc/$_kiv_kpid/cmdline") in
    *notepad.exe*) return 0 ;;
  esac
  return 1
}
_kiv_start_keeper() {
  setsid -w "$WINE" start /min notepad.exe </dev/null >/dev/null 2>&1 9>&- || true
  for _kiv_proc in /proc/[0-9]*; do
    case $(tr '\0' ' ' 2>/dev/null <"$_kiv_proc/cmdline") in
      *notepad.exe*) ;;
      *) continue ;;
    esac
    if tr '\0' '\n' <"$_kiv_proc/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      echo "${_kiv_proc#/proc/}" >"$_kiv_keeper"
      return 0
    fi
  done
}

wine_ready() {
  _kiv_wine_up && _kiv_keeper_up && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  # One process sets up; the others wait here and then find it done. Nothing
  # started below may keep descriptor 9, or it would hold the lock.
  (
    flock 9
    if _kiv_wine_up; then
      _kiv_keeper_up || _kiv_start_keeper
      exit 0
    fi
    _kiv_restart=
    if ! display_up; then
      display_start || exit 1
      # A server already running lost its display with the old one.
      _kiv_restart=1
    fi
    if ! [ -f "$WINEPREFIX/system.reg" ]; then
      setsid -w "$WINE" wineboot -i </dev/null >/dev/null 2>&1 9>&-
      "$WINESERVER" -w 9>&-
    fi
    [ -z "$_kiv_restart" ] || "$WINESERVER" -k 9>&- 2>/dev/null || true
    # A server started by a single Wine program ends a few seconds after it;
    # "-p" cannot make it persistent (it answers 2: already running), so wait
    # for it to go. One still there after 10 s is persistent: it is used.
    wait_until 10 setsid -w "$WINESERVER" -p </dev/null >/dev/null 2>&1 9>&- || true
    # Warm-up: Wine's background services keep the standard streams of the
    # Wine program that starts them; this one's go to /dev/null, not into
    # ctest's pipes.
    setsid -w "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
    # The first window of a session starts Wine's desktop process, which keeps
    # the standard streams of the program that caused it (and it ends a moment
    # after the last program on the desktop, to be started again by the next
    # one): a test's pipes would stay open until the desktop quits. A
    # minimised window started here owns it for as long as the server runs.
    _kiv_start_keeper
    # Message boxes: with no window manager Wine draws them itself (Managed=N),
    # and Chinese text needs a font that has it in place of SimSun.
    setsid -w "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
      </dev/null >/dev/null 2>&1 9>&- || true
    setsid -w "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v SimSun \
      /d 'WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1 9>&- || true
    _kiv_key="server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
    for _kiv_proc in /proc/[0-9]*; do
      case $(readlink "$_kiv_proc/cwd" 2>/dev/null || true) in
        */"$_kiv_key")
          echo "${_kiv_proc#/proc/} $_kiv_key" >"$_kiv_marker.tmp" && mv "$_kiv_marker.tmp" "$_kiv_marker"
          exit 0
          ;;
      esac
    done
    echo "wine_ready: no wineserver running for $WINEPREFIX" >&2
    exit 1
  ) 9>>"$WINEPREFIX.lock"
}
