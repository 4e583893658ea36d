#!/bin/sh
# Soak and hard-kill runs of the Linux launcher (build/linux, built if needed):
#   1. launch / -stop cycles with the bundled kiv, each on a free port with its
#      own cache and kiv home: the service ends, the PID file goes, the
#      supervising launcher's descriptor count stays the same;
#   2. SIGKILL of the launcher at random moments, start-up wait included
#      (a slow fake service, one that leaves a grandchild, and one that starts
#      a daemon in a session of its own): nothing it started survives it;
#   3. a service that prints 1 GiB and then fails: the alert holds exactly the
#      last 8 KiB, and the launcher's memory stays bounded.
#   tests/stress/stress.sh [--short] [--strict]
# The short form runs in CI. --strict is accepted for the callers that still
# pass it: a descendant that outlives a launcher killed outright is always a
# failure now. Exits non-zero with a message on the first failure.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
cycles=200 kills=50
for arg in "$@"; do
  case $arg in
    --short) cycles=10 kills=5 ;;
    --strict) ;;
    *) echo "usage: tests/stress/stress.sh [--short] [--strict]" >&2; exit 2 ;;
  esac
done

[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
cmake --build --preset linux --target kiv-desktop kiv fake_service >/dev/null
bin=$repo/build/linux/bin
work=$(mktemp -d)
unset DISPLAY WAYLAND_DISPLAY
stray=
cleanup() {
  for p in $stray; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail_prefix='stress: FAILED: '
. scripts/lib.sh
. tests/stress/lib.sh

# Whether file $1 has a line starting with $2.
has_line() {
  grep -q "^$2" "$1" 2>/dev/null
}

# Waits up to 10 s for process $1 (a child of this shell) to end.
await_end() {
  wait_until 10 process_ended "$1" || return 1
  wait "$1" 2>/dev/null || true
}

fds() {
  set -- "/proc/$1/fd/"*
  echo "$#"
}

# 1. Launch and stop.
echo "stress: $cycles launch/-stop cycles" >&2
first_fds=
c=0
while [ "$c" -lt "$cycles" ]; do
  c=$((c + 1))
  start_round "cycle$c"
  XDG_CACHE_HOME=$d/cache KIV_HOME=$d/home "$bin/kiv-desktop" -no-open -port "$port" >"$d/out" 2>"$d/err" &
  launcher=$!
  wait_until 30 has_line "$d/out" "Kiv 已启动" || fail "cycle $c: the launcher did not start: $(cat "$d/out" "$d/err")"
  service=$(cat "$d/cache/kiv/desktop.pid")
  at_start=$(fds "$launcher")
  [ -n "$first_fds" ] || first_fds=$at_start
  sleep "0.0$(random 10)"
  at_end=$(fds "$launcher")
  { [ "$at_start" = "$first_fds" ] && [ "$at_end" = "$first_fds" ]; } ||
    fail "cycle $c: the launcher holds $at_start then $at_end descriptors (cycle 1: $first_fds)"
  out=$(XDG_CACHE_HOME=$d/cache "$bin/kiv-desktop" -stop -port "$port" 2>&1) ||
    fail "cycle $c: -stop failed: $out"
  [ "$out" = "已停止 Kiv 桌面服务" ] || fail "cycle $c: -stop printed: $out"
  await_end "$launcher" || fail "cycle $c: the launcher outlived its service"
  ! alive "$service" || fail "cycle $c: the service $service is still running"
  [ ! -e "$d/cache/kiv/desktop.pid" ] || fail "cycle $c: the PID file was left behind"
  rm -rf "$d"
done
# Guardians (kiv-desktop processes) included.
left=$(running "$bin/kiv"; running "$bin/kiv-desktop")
[ -z "$left" ] || fail "processes left after the cycles: $left"

# 2. Hard kills. Each kind has its own folder: the launcher beside a copy of
# the fake service named kiv, so whatever survives is found by its executable.
echo "stress: $kills hard kills of the launcher" >&2
for kind in slow grandchild daemon; do
  mkdir -p "$work/$kind"
  cp "$bin/kiv-desktop" "$work/$kind/kiv-desktop"
  cp "$bin/fake_service" "$work/$kind/kiv"
done
k=0
while [ "$k" -lt "$kills" ]; do
  k=$((k + 1))
  case $((k % 3)) in
    1)
      kind=slow
      export FAKE_SERVICE_MODE=serve FAKE_SERVICE_DELAY_MS=400
      moment=$(random 700)
      ;;
    2)
      kind=grandchild
      export FAKE_SERVICE_MODE=grandchild FAKE_SERVICE_EXIT_CODE=3 FAKE_SERVICE_GRANDCHILD_MS=30000
      moment=$(random 300)
      ;;
    *)
      kind=daemon
      export FAKE_SERVICE_MODE=daemonize FAKE_SERVICE_GRANDCHILD_MS=30000
      moment=$(random 300)
      ;;
  esac
  start_round "kill$k"
  XDG_CACHE_HOME=$d/cache KIV_HOME=$d/home "$work/$kind/kiv-desktop" -no-open -port "$port" \
    >"$d/out" 2>"$d/err" &
  kill_after "$!" "$moment"
  unset FAKE_SERVICE_MODE FAKE_SERVICE_DELAY_MS FAKE_SERVICE_EXIT_CODE FAKE_SERVICE_GRANDCHILD_MS
  # The guardian notices the launcher's end asynchronously.
  if ! wait_until 2 none_left "$work/$kind/kiv"; then
    stray="$stray $left"
    fail "kill $k: $left (the $kind service's tree) outlived its launcher ($when)"
  fi
  rm -rf "$d"
done

# 3. A flood, then a crash.
echo "stress: 1 GiB of output, then a crash" >&2
d=$work/flood
mkdir -p "$d/bin"
cp "$bin/kiv-desktop" "$d/bin/kiv-desktop"
cp "$bin/fake_service" "$d/bin/kiv"
bytes=1073741824
{
  printf 'Kiv 异常退出\nexit status 3\n\n'
  FAKE_SERVICE_MODE=flood FAKE_SERVICE_BYTES=$bytes "$bin/fake_service" | tail -c 8192
  printf '\n'
} >"$d/expected"
FAKE_SERVICE_MODE=serve-then-exit FAKE_SERVICE_EXIT_AFTER_MS=300 FAKE_SERVICE_BYTES=$bytes \
  FAKE_SERVICE_EXIT_CODE=3 XDG_CACHE_HOME=$d/cache KIV_HOME=$d/home \
  "$d/bin/kiv-desktop" -no-open -port "$(free_port)" >"$d/out" 2>"$d/err" &
launcher=$!
peak=0
# The launcher's peak RSS so far into $peak, until it has ended.
launcher_ended() {
  process_ended "$launcher" && return 0
  hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$launcher/status" 2>/dev/null || true)
  if [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ]; then peak=$hwm; fi
  return 1
}
wait_until 60 launcher_ended || fail "the flooding service's launcher did not end within 60 s"
wait "$launcher" && code=0 || code=$?
[ "$code" = 1 ] || fail "the launcher of the crashed service exited $code, not 1"
cmp -s "$d/err" "$d/expected" ||
  fail "the alert is not the last 8 KiB: got $(wc -c <"$d/err") bytes, starting: $(head -c 200 "$d/err")"
[ "$peak" -le 16384 ] || fail "the launcher's peak RSS during the flood was $peak KiB"
echo "stress: launcher peak RSS during the 1 GiB flood: $peak KiB" >&2

echo "stress: all passed" >&2
