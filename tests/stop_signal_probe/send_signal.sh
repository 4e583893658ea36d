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

# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/../../scripts/lib.sh"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$dir/out

"$@" >"$out" 2>"$dir/err" &
pid=$!

# Each wait below has a deadline of 30 s.
waited=0
until grep -q '^ready$' "$out"; do
  if [ $waited -ge 300 ] || process_ended $pid; then
    echo "no ready line; output:" >&2; cat "$out" "$dir/err" >&2
    kill -KILL $pid 2>/dev/null
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done

# Under Wine the runner execs the Wine loader, which keeps the process id, so
# $pid is the Windows program's own process.
kill -"$signal" "$pid"

waited=0
while alive $pid; do
  if [ $waited -ge 300 ]; then
    echo "still running 30 s after SIG$signal; output:" >&2; cat "$out" "$dir/err" >&2
    kill -KILL $pid 2>/dev/null
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
wait $pid
code=$?

printf 'ready\n%s\n' "$expected" >"$dir/expected"
if [ $code -ne 0 ] || ! cmp -s "$out" "$dir/expected"; then
  echo "exit code $code, output:" >&2; cat "$out" >&2
  echo "standard error:" >&2; cat "$dir/err" >&2
  exit 1
fi
