# shellcheck shell=sh disable=SC2034 # WINE and WINESERVER are for the scripts that source this file
# Sourced by the project's scripts: what more than one of them needs. Sourcing
# it again is harmless.
#
#   fail message            prints $fail_prefix and the message to standard
#                           error and exits 1; set fail_prefix first (such as
#                           "stress: FAILED: ")
#   wait_until secs cmd...  runs cmd every 0.1 s until it succeeds; returns 1
#                           once secs (whole seconds) have passed without
#                           that. cmd may be a function of the calling script,
#                           which sees and sets its variables
#   alive pid               whether the process runs: it exists and has not
#                           ended (a zombie has ended; its status only waits
#                           for the parent)
#   process_ended pid       the opposite, for wait_until
#   random n                a number from 0 to n-1
#   free_port               a loopback TCP port that nothing listens on or
#                           holds right now
#   WINE, WINESERVER        Debian's wine64 puts no wine or wineserver on PATH

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

fail() {
  # printf, not echo: a Windows path's backslashes stay as they are.
  printf '%s%s\n' "${fail_prefix?set fail_prefix before calling fail}" "$*" >&2
  exit 1
}

# Milliseconds, so that a deadline of a few seconds is as long as it says
# whatever moment of a second it starts at.
wait_until() {
  _kiv_deadline=$(($(date +%s%3N) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(date +%s%3N)" -lt "$_kiv_deadline" ] || return 1
    sleep 0.1
  done
}

alive() {
  _kiv_state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null || true)
  [ -n "$_kiv_state" ] && [ "$_kiv_state" != Z ]
}

process_ended() {
  ! alive "$1"
}

random() {
  echo $(($(od -An -N2 -tu2 /dev/urandom) % $1))
}

# A random one of 20000-59999, so that runs side by side rarely pick the same,
# checked against every socket the kernel lists: listening, connected or
# waiting to close.
free_port() {
  while :; do
    _kiv_port=$((20000 + $(random 40000)))
    grep -qi ":$(printf '%04X' "$_kiv_port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null ||
      { echo "$_kiv_port"; return; }
  done
}
