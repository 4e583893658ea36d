#!/bin/sh
# Randomised rounds of real use of the Linux launcher (build/linux, built if
# needed). Each round, on a port of its own:
#   - two or three launchers for that port, started at random offsets;
#   - perhaps an interrupt or termination request to one of them, and perhaps
#     a hard kill (SIGKILL), each at a random moment of the launch: of one
#     launcher by its id, of every launcher of the round by name (pkill, as a
#     user would, kept to this script's launchers and what they started), or
#     of one launcher's whole process group;
#   - a service that is plain, slow to listen, daemonises a grandchild into a
#     session of its own, or signals its own process group.
# Then every launcher still running is asked to end, and the round checks:
#   - while a launcher supervised, the PID file named its service, and that
#     service answered the port;
#   - no alert was shown (these services never fail by themselves), and every
#     launcher ended as it should: 0 after reuse or supervision, by the signal
#     it was sent, or killed;
#   - the supervising launcher holds as many descriptors as the first one did;
#   - afterwards nothing is left: no process of the round, daemonised ones
#     and the launchers' guardians included, and no PID file once -stop has
#     cleaned a killed launcher's.
#   tests/stress/soak.sh [--short] [ROUNDS]     (default 300; --short: 20)
# Prints the counts of what the rounds did; exits non-zero with a message on
# the first failure.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
rounds=300
for arg in "$@"; do
  case $arg in
    --short) rounds=20 ;;
    [0-9]*) rounds=$arg ;;
    *) echo "usage: tests/stress/soak.sh [--short] [ROUNDS]" >&2; exit 2 ;;
  esac
done

[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
cmake --build --preset linux --target kiv-desktop fake_service >/dev/null
bin=$repo/build/linux/bin
work=$(mktemp -d)
unset DISPLAY WAYLAND_DISPLAY
fail_prefix='soak: FAILED: '
. scripts/lib.sh
. tests/stress/lib.sh
app=$work/app
cleanup() {
  for p in $(running "$app/kiv") $(running "$app/kiv-desktop"); do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$app"
cp "$bin/kiv-desktop" "$app/kiv-desktop"
cp "$bin/fake_service" "$app/kiv"

# Whether launcher $i (process $p) has settled: it has ended, or it supervises
# a service and was not asked to end.
settled() {
  process_ended "$p" || { [ "$i" != "$sig_to" ] && grep -q "^Kiv 已启动" "$d/out$i"; }
}

signals=0 kills=0 name_kills=0 group_kills=0 reused=0 supervised=0 daemons=0 group_signals=0 interrupted=0
first_fds=

r=0
while [ "$r" -lt "$rounds" ]; do
  r=$((r + 1))
  start_round "round$r"
  unset FAKE_SERVICE_MODE FAKE_SERVICE_DELAY_MS
  case $(random 4) in
    0) kind=plain ;;
    1) kind=slow; export FAKE_SERVICE_DELAY_MS=$((100 + $(random 700))) ;;
    2) kind=daemon; export FAKE_SERVICE_MODE=daemonize; daemons=$((daemons + 1)) ;;
    3) kind=group; export FAKE_SERVICE_MODE=signal-group; group_signals=$((group_signals + 1)) ;;
  esac
  count=$((2 + $(random 2)))
  export XDG_CACHE_HOME="$d/cache" KIV_HOME="$d/home"
  # A request to end and a hard kill, each to a random launcher at a random
  # moment of its launch, or not at all.
  sig_to=0 kill_to=0 sig='' helpers=''
  [ "$(random 2)" = 1 ] && sig_to=$((1 + $(random "$count")))
  [ "$(random 3)" = 1 ] && kill_to=$((1 + $(random "$count")))
  [ "$sig_to" = "$kill_to" ] && sig_to=0
  # How the hard kill is aimed: at the id, the name, or the process group
  # (that launcher then leads a group of its own, as a shell's job does).
  case $(random 3) in
    0) kill_how=id ;;
    1) kill_how=name ;;
    2) kill_how=group ;;
  esac
  [ "$sig_to" = 0 ] || sig=$([ "$(random 2)" = 1 ] && echo INT || echo TERM)
  launchers=
  i=0
  while [ "$i" -lt "$count" ]; do
    i=$((i + 1))
    if [ "$i" = "$kill_to" ] && [ "$kill_how" = group ]; then
      setsid "$app/kiv-desktop" -no-open -port "$port" >"$d/out$i" 2>"$d/err$i" &
    else
      "$app/kiv-desktop" -no-open -port "$port" >"$d/out$i" 2>"$d/err$i" &
    fi
    p=$!
    eval "pid$i=$p"
    launchers="$launchers $i"
    if [ "$i" = "$sig_to" ]; then
      (ms_sleep "$(random 400)"; kill -"$sig" "$p" 2>/dev/null || true) &
      helpers="$helpers $!"
      signals=$((signals + 1))
    fi
    if [ "$i" = "$kill_to" ]; then
      case $kill_how in
        id) (ms_sleep "$(random 400)"; kill -9 "$p" 2>/dev/null || true) & ;;
        # Every launcher of the round that is a child of this script, and
        # anything so named that this one started.
        name) (ms_sleep "$(random 400)"; pkill -9 -x -P "$$,$p" kiv-desktop || true) & ;;
        group) (ms_sleep "$(random 400)"; kill -9 -- "-$p" 2>/dev/null || true) & ;;
      esac
      helpers="$helpers $!"
      kills=$((kills + 1))
      [ "$kill_how" != name ] || name_kills=$((name_kills + 1))
      [ "$kill_how" != group ] || group_kills=$((group_kills + 1))
    fi
    ms_sleep "$(random 200)"
  done
  for h in $helpers; do wait "$h"; done

  # Settled: each launcher has ended or supervises.
  supervisor=
  for i in $launchers; do
    eval "p=\$pid$i"
    # One asked to end ends, after its service if it supervised one (whose
    # end may wait for a grandchild that holds its output, up to 2 s).
    wait_until 40 settled || fail "round $r ($kind): launcher $i neither ended nor supervised within 40 s"
    if alive "$p"; then
      [ -z "$supervisor" ] || fail "round $r ($kind): launchers $supervisor and $i both supervise a service"
      supervisor=$i
    fi
  done

  if [ -n "$supervisor" ]; then
    supervised=$((supervised + 1))
    eval "p=\$pid$supervisor"
    service=$(cat "$d/cache/kiv/desktop.pid" 2>/dev/null) ||
      fail "round $r ($kind): a launcher supervises, but there is no PID file"
    tr '\0' ' ' <"/proc/$service/cmdline" 2>/dev/null | grep -q -- "--web-port $port --no-open" ||
      fail "round $r ($kind): the PID file names $service ($(tr '\0' ' ' <"/proc/$service/cmdline" 2>/dev/null)), not the service of port $port; launcher $supervisor supervises; outputs: $(cat "$d"/out* "$d"/err*)"
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/api/health" ||
      fail "round $r ($kind): the recorded service does not answer"
    fds=$(find "/proc/$p/fd" -mindepth 1 -maxdepth 1 | wc -l)
    [ -n "$first_fds" ] || first_fds=$fds
    [ "$fds" = "$first_fds" ] ||
      fail "round $r ($kind): the supervising launcher holds $fds descriptors (first: $first_fds)"
    kill -TERM "$p"
  fi

  # How each launcher ended.
  for i in $launchers; do
    eval "p=\$pid$i"
    code=0
    wait "$p" || code=$?
    out=$(cat "$d/out$i")
    err=$(cat "$d/err$i")
    [ -z "$err" ] || fail "round $r ($kind): launcher $i showed an alert: $err"
    if [ "$code" = 137 ] && { [ "$i" = "$kill_to" ] || [ "$kill_how" = name ]; }; then
      continue
    elif [ "$i" = "$sig_to" ] && [ "$i" != "$supervisor" ] && [ "$code" != 0 ]; then
      want=$((128 + $([ "$sig" = INT ] && echo 2 || echo 15)))
      [ "$code" = "$want" ] || fail "round $r ($kind): launcher $i, sent SIG$sig, exited $code"
      interrupted=$((interrupted + 1))
    else
      [ "$code" = 0 ] || fail "round $r ($kind): launcher $i exited $code (out: $out)"
      case $out in
        "Kiv 已在运行：http://127.0.0.1:$port") reused=$((reused + 1)) ;;
        "Kiv 已启动：http://127.0.0.1:$port") ;;
        "") [ "$i" = "$sig_to" ] || fail "round $r ($kind): launcher $i ended 0 without a word" ;;
        *) fail "round $r ($kind): launcher $i printed: $out" ;;
      esac
    fi
  done

  # A killed launcher's record stays for -stop to clean.
  "$app/kiv-desktop" -stop -port "$port" >/dev/null 2>&1 || true
  [ ! -e "$d/cache/kiv/desktop.pid" ] || fail "round $r ($kind): the PID file was left behind"
  wait_until 5 none_left "$app/kiv" || fail "round $r ($kind): processes left: $left"
  # Every launcher has been waited for: what still runs its program is a
  # guardian.
  wait_until 5 none_left "$app/kiv-desktop" || fail "round $r ($kind): guardians left: $left"
  rm -rf "$d"
done
left=$(running "$app/kiv-desktop")
[ -z "$left" ] || fail "launchers left: $left"

echo "soak: $rounds rounds passed: $signals requests to end ($interrupted ended a launch by the signal)," \
  "$kills hard kills ($name_kills by name, $group_kills by group), $reused reuses, $supervised supervised services, $daemons daemonising" \
  "and $group_signals group-signalling services; nothing left" >&2
