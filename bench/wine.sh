#!/bin/sh
# Measures the Windows launcher under Wine and writes the Wine table of
# docs/performance.md (between its "wine:begin" and "wine:end" marks). Needs
# the windows preset built. Figures are wall times seen from Linux, from the
# fork of wine64 to the line or the exit, as median (min–max):
#   launch  kiv-desktop.exe -no-open with the bundled kiv.exe, to "Kiv 已启动"
#   reuse   a second kiv-desktop.exe -no-open finding it answering (one probe),
#           to its exit
#   stop    kiv-desktop.exe -stop, to its exit
#   version kiv-desktop.exe -version, to its exit: what starting a program
#           under Wine costs by itself
#   bench/wine.sh [ROUNDS]     (default 10)
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
rounds=${1:-10}
bin=$repo/build/windows/bin
[ -x "$bin/kiv-desktop.exe" ] || { echo "bench/wine.sh: build the windows preset first" >&2; exit 2; }
fail_prefix='bench/wine.sh: '
. scripts/lib.sh
. scripts/wine-env.sh
wine_ready

work=$(mktemp -d)
launcher=
cleanup() {
  [ -z "$launcher" ] || kill -9 "$launcher" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CACHE_HOME="$work/cache" KIV_HOME="$work/home"

now_us() { echo $(($(date +%s%N) / 1000)); }

# Waits (20 s at most) for a line starting with $2 in file $1.
await_line() {
  i=0
  until grep -q "^$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -le 4000 ] || fail "no \"$2\" in $1: $(cat "$1")"
    sleep 0.005
  done
}

# median (min–max) of the numbers (microseconds) in file $1, in ms.
summary() {
  sort -n "$1" | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.0f (%.0f–%.0f) ms", m / 1000, v[1] / 1000, v[NR] / 1000 }'
}

r=0
while [ "$r" -lt "$rounds" ]; do
  r=$((r + 1))
  echo "bench/wine.sh: round $r of $rounds" >&2
  port=$(free_port)
  t0=$(now_us)
  "$WINE" "$bin/kiv-desktop.exe" -no-open -port "$port" >"$work/out" 2>&1 &
  launcher=$!
  await_line "$work/out" "Kiv 已启动"
  echo $(($(now_us) - t0)) >>"$work/launch"

  t0=$(now_us)
  out=$("$WINE" "$bin/kiv-desktop.exe" -no-open -port "$port" 2>&1)
  echo $(($(now_us) - t0)) >>"$work/reuse"
  [ "$out" = "Kiv 已在运行：http://127.0.0.1:$port" ] || fail "reuse printed: $out"

  t0=$(now_us)
  "$WINE" "$bin/kiv-desktop.exe" -version >/dev/null 2>&1
  echo $(($(now_us) - t0)) >>"$work/version"

  t0=$(now_us)
  out=$("$WINE" "$bin/kiv-desktop.exe" -stop -port "$port" 2>&1)
  echo $(($(now_us) - t0)) >>"$work/stop"
  [ "$out" = "已停止 Kiv 桌面服务" ] || fail "-stop printed: $out"
  # The supervising launcher now shows its "service ended" box; it is not
  # part of what is measured.
  kill -9 "$launcher" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
  launcher=
done

table=$work/table
{
  echo "<!-- wine:begin (written by bench/wine.sh; $(date +%Y-%m-%d), $(nproc) cores, $rounds rounds, $("$WINE" --version)) -->"
  echo "| figure under Wine | measured: median (min–max) |"
  echo "|---|---|"
  echo "| launch: start → \"Kiv 已启动\" with the bundled kiv.exe | $(summary "$work/launch") |"
  echo "| reuse: a second launcher finds the service answering (start, one probe, exit) | $(summary "$work/reuse") |"
  echo "| -stop with the bundled kiv.exe | $(summary "$work/stop") |"
  echo "| yardstick: -version (Wine starts the program, it prints and exits) | $(summary "$work/version") |"
  echo "<!-- wine:end -->"
} >"$table"
doc=docs/performance.md
if grep -q '^<!-- wine:begin' "$doc"; then
  awk -v table="$table" '
    /^<!-- wine:begin/ { while ((getline line < table) > 0) print line; skip = 1; next }
    /^<!-- wine:end/ { skip = 0; next }
    !skip' "$doc" >"$work/doc"
  cat "$work/doc" >"$doc"
else
  { echo; echo "## Under Wine"; echo; cat "$table"; } >>"$doc"
fi
cat "$table"
