#!/bin/sh
# Hard kills of the Windows launcher under Wine (build/windows, built by the
# windows preset): the launcher's Wine process is killed with SIGKILL at a
# random moment, start-up wait included, beside a fake service that starts
# slowly or one that leaves a grandchild. Afterwards nothing the launcher
# started may be alive: the kill-on-close job ends the whole tree.
# Then double launches: two launchers for one port at random offsets, beside a
# slow service that starts a daemon of its own. One starts the service, the
# other reuses it ("Kiv 已在运行") with no alert; a hard kill of the first then
# ends the service and its daemon.
#   tests/stress/wine-kills.sh [COUNT [DOUBLES]]     (default 20 and COUNT / 2)
# Exits non-zero with a message on the first failure.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
kills=${1:-20}
doubles=${2:-$((kills / 2))}
bin=$repo/build/windows/bin
[ -x "$bin/kiv-desktop.exe" ] || { echo "wine-kills: build the windows preset first" >&2; exit 2; }
fail_prefix='wine-kills: FAILED: '
. scripts/lib.sh
. tests/stress/lib.sh
. scripts/wine-env.sh
wine_ready

work=$(mktemp -d)
cleanup() {
  for p in $(running "$work"); do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Ids of live Unix processes (zombies not counted) whose command line names a
# file under folder $1. Wine shows a Windows program's own command line, with
# the folder as Z:\..., so both spellings are looked for. (This replaces the
# lookup by executable of tests/stress/lib.sh: every Wine process runs wine64.)
running() {
  # shellcheck disable=SC1003 # tr reads '\\' as one backslash
  dos="Z:$(printf '%s' "$1" | tr / '\\')"
  for p in /proc/[0-9]*; do
    cmd=$( { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null) || continue
    case $cmd in
      *"$1"/* | *"$dos"\\*) ;;
      *) continue ;;
    esac
    ! alive "${p#/proc/}" || echo "${p#/proc/}"
  done
  return 0
}

# Fails unless nothing under folder $1 runs within 5 s: the wineserver ends
# the job's processes once it sees the launcher gone. $2 and $3 go before and
# after the command lines of what outlived it.
expect_none_left() {
  wait_until 5 none_left "$1" || fail "$2: $(for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done) outlived the launcher$3"
}

for kind in slow grandchild double; do
  mkdir -p "$work/$kind"
  cp "$bin/kiv-desktop.exe" "$work/$kind/kiv-desktop.exe"
  cp "$bin/fake_service.exe" "$work/$kind/kiv.exe"
done

echo "wine-kills: $kills hard kills of the launcher under Wine" >&2
k=0
while [ "$k" -lt "$kills" ]; do
  k=$((k + 1))
  if [ $((k % 2)) = 1 ]; then
    kind=slow
    export FAKE_SERVICE_MODE=serve FAKE_SERVICE_DELAY_MS=600
  else
    kind=grandchild
    export FAKE_SERVICE_MODE=grandchild FAKE_SERVICE_EXIT_CODE=3 FAKE_SERVICE_GRANDCHILD_MS=30000
  fi
  # Wine takes most of a second to start the launcher and its service.
  moment=$(random 1500)
  start_round "kill$k"
  XDG_CACHE_HOME=$d/cache KIV_HOME=$d/home "$WINE" "$work/$kind/kiv-desktop.exe" \
    -no-open -port "$port" >"$d/out" 2>"$d/err" &
  kill_after "$!" "$moment"
  unset FAKE_SERVICE_MODE FAKE_SERVICE_DELAY_MS FAKE_SERVICE_EXIT_CODE FAKE_SERVICE_GRANDCHILD_MS
  expect_none_left "$work/$kind" "kill $k ($kind)" " ($when)"
  rm -rf "$d"
done

# Whether one of the two launchers of a double launch has ended.
either_ended() {
  process_ended "$first" || process_ended "$second"
}

echo "wine-kills: $doubles double launches under Wine" >&2
k=0
while [ "$k" -lt "$doubles" ]; do
  k=$((k + 1))
  start_round "double$k"
  export FAKE_SERVICE_MODE=daemonize FAKE_SERVICE_DELAY_MS=800 XDG_CACHE_HOME="$d/cache" KIV_HOME="$d/home"
  "$WINE" "$work/double/kiv-desktop.exe" -no-open -port "$port" >"$d/out1" 2>"$d/err1" &
  first=$!
  moment=$(random 300)
  ms_sleep "$moment"
  "$WINE" "$work/double/kiv-desktop.exe" -no-open -port "$port" >"$d/out2" 2>"$d/err2" &
  second=$!
  unset FAKE_SERVICE_MODE FAKE_SERVICE_DELAY_MS XDG_CACHE_HOME KIV_HOME
  # Whichever took the port's lock first starts the service; the other ends.
  wait_until 60 either_ended || fail "double $k: neither launcher ended within 60 s"
  if alive "$first"; then up=1 reuser=$second; else up=2 reuser=$first; fi
  code=0
  wait "$reuser" || code=$?
  out=$(cat "$d/out$((3 - up))" "$d/err$((3 - up))" | tr -d '\r')
  if [ "$code" != 0 ] || [ "$out" != "Kiv 已在运行：http://127.0.0.1:$port" ]; then
    fail "double $k (second after ${moment} ms): the launcher that did not start the service exited $code: $out"
  fi
  wait_until 30 grep -q "^Kiv 已启动" "$d/out$up" ||
    fail "double $k: the other launcher did not start the service: $(cat "$d/out$up" "$d/err$up")"
  supervisor=$([ "$up" = 1 ] && echo "$first" || echo "$second")
  kill -9 "$supervisor"
  wait "$supervisor" 2>/dev/null || true
  expect_none_left "$work/double" "double $k" ""
  rm -rf "$d"
done
echo "wine-kills: all passed" >&2
