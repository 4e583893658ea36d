#!/bin/sh
# send_signal.sh SIGNAL [RUNNER] PROGRAM: starts stop_signal_probe (through
# RUNNER, such as scripts/wine-run.sh, when given), waits for its ready line,
# sends it SIGNAL (INT or TERM) and checks that it printed the matching stop
# signal and exited 0.
signal=$1
shift
case $signal in
  INT) expected=interrupt ;;
  TERM) expected=termination ;;
  *) echo "unknown signal $signal" >&2; exit 2 ;;
esac

fail_prefix='send_signal: FAILED: '
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"

dir=$(mktemp -d)
pid=
# A probe still running when this script fails is killed.
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
out=$dir/out

"$@" >"$out" 2>"$dir/err" &
pid=$!

ready() { grep -q '^ready$' "$out"; }
ready_or_ended() { ready || process_ended "$pid"; }

# Each wait below has a deadline of 30 s.
if ! wait_until 30 ready_or_ended || ! ready; then
  fail "no ready line; output:
$(cat "$out" "$dir/err")"
fi

# Under Wine the runner execs the Wine loader, which keeps the process id, so
# $pid is the Windows program's own process.
kill -"$signal" "$pid"

wait_until 30 process_ended "$pid" ||
  fail "still running 30 s after SIG$signal; output:
$(cat "$out" "$dir/err")"
code=0
wait "$pid" || code=$?
pid=

printf 'ready\n%s\n' "$expected" >"$dir/expected"
if [ $code -ne 0 ] || ! cmp -s "$out" "$dir/expected"; then
  fail "exit code $code, output:
$(cat "$out")
standard error:
$(cat "$dir/err")"
fi
