# shellcheck shell=sh
# Sourced by scripts/test.sh and scripts/wine-env.sh: the virtual X display
# that the dialog tests and every Wine process use. Needs $repo (the
# repository's top folder) to be set.
#
#   display_up      whether an X server is serving $DISPLAY
#   display_start   starts Xvfb on $DISPLAY and waits until it accepts
#                   connections; sets display_pid

. "${repo:?}/scripts/lib.sh"

# A socket file alone proves nothing: a server that was killed leaves its
# socket and lock behind (a machine restored from a snapshot has them too), and
# Xvfb does not always write a lock. So a client connects.
display_up() {
  [ -S "/tmp/.X11-unix/X${DISPLAY#:}" ] && xdotool getdisplaygeometry >/dev/null 2>&1
}

# A stale lock from a server that is gone is removed first. Xvfb writes the
# display number to -displayfd once it accepts connections, which is what is
# waited for (30 s at most; a first start on a cold machine is slow).
display_start() {
  _kiv_n=${DISPLAY#:}
  if read -r _kiv_xpid 2>/dev/null <"/tmp/.X$_kiv_n-lock" && process_ended "$_kiv_xpid"; then
    rm -f "/tmp/.X$_kiv_n-lock" "/tmp/.X11-unix/X$_kiv_n"
  fi
  _kiv_ready=$(mktemp)
  # Its own session: it outlives a test that started it, and ctest's clean-up
  # of a test that timed out does not reach it. -noreset: by default an X
  # server resets itself whenever its last client leaves, and refuses
  # connections meanwhile, so a dialog that a test started just after another
  # one closed failed with "cannot open display" now and then.
  setsid Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp -noreset -displayfd 3 \
    3>"$_kiv_ready" </dev/null >/dev/null 2>&1 9>&- &
  display_pid=$!
  if ! wait_until 30 _kiv_display_ready_or_gone || ! [ -s "$_kiv_ready" ]; then
    rm -f "$_kiv_ready"
    echo "display_start: Xvfb did not start on $DISPLAY" >&2
    return 1
  fi
  rm -f "$_kiv_ready"
}

_kiv_display_ready_or_gone() {
  [ -s "$_kiv_ready" ] || process_ended "$display_pid"
}
