#!/bin/sh
# Measures the launcher on Linux and writes the tables of docs/performance.md
# (between its "bench:begin" and "bench:end" marks; the text around them is
# kept). Builds the linux preset's programs if needed. Each figure is taken
# side by side with its yardstick in the same run and given as
# median (min–max).
#   bench/run.sh [ROUNDS]     ROUNDS of each paired measurement (default 15)
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
rounds=${1:-15}
. scripts/packages.sh
ensure_packages "$LINUX_PACKAGES" curl

[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
cmake --build --preset linux --target kiv-desktop kiv fake_service service_host kiv_bench >/dev/null
bin=$repo/build/linux/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The launcher's PID file and kiv home stay inside this run.
export XDG_CACHE_HOME="$work/cache" KIV_HOME="$work/home"
unset DISPLAY WAYLAND_DISPLAY
results=$work/results

measure() { # label, then the kiv_bench arguments
  label=$1
  shift
  echo "bench: $label" >&2
  "$bin/kiv_bench" "$@" | sed -n "s/^FIGURE /$label /p" >>"$results"
}

measure first-probe first-probe "$rounds" "$bin/kiv-desktop"
measure launch launch "$rounds" "$bin"

# A ready server: the bundled kiv.
port=$("$bin/kiv_bench" free-port)
"$bin/kiv" --web --web-host 127.0.0.1 --web-port "$port" --no-open >/dev/null 2>&1 &
kiv_pid=$!
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/api/health" && break; sleep 0.05; done
measure probe probe $((rounds * 10)) "http://127.0.0.1:$port"
# The reuse path, with the machine's sockets few and many: the owner check
# asks about the one connection, so many must cost nothing more.
measure reuse-few reuse "$rounds" "$bin/kiv-desktop" "$port" 0
measure reuse-many reuse "$rounds" "$bin/kiv-desktop" "$port" 20000
kill "$kiv_pid"
wait "$kiv_pid" || true

measure silent probe-silent 5
measure idle idle 10 "$bin"

# Real use: the fake service beside a copy of the launcher, as kiv.
mkdir -p "$work/fake"
cp "$bin/kiv-desktop" "$work/fake/kiv-desktop"
cp "$bin/fake_service" "$work/fake/kiv"
measure signal signal-startup "$rounds" "$work/fake"
measure second second-launch "$rounds" "$work/fake"

# 1 GiB through the launcher's service layer (service_host: the real launcher
# gives up on a service that never listens), against the same producer
# into cat.
FAKE_SERVICE_MODE=flood FAKE_SERVICE_BYTES=1073741824 \
  measure flood pair 5 --hwm -- "$bin/service_host" "$bin/fake_service" 1 --exit \
  --vs /bin/sh -c "'$bin/fake_service' | cat >/dev/null"

fig() { # label name -> "median (min–max)"
  awk -v l="$1" -v n="$2" -v d="${3:-2}" '$1==l && $2==n {
    printf "%." d "f (%." d "f–%." d "f)", $3, $4, $5 }' "$results"
}
med() { awk -v l="$1" -v n="$2" '$1==l && $2==n { print $3 }' "$results"; }
verdict() { # value op target
  awk -v v="$1" -v op="$2" -v t="$3" 'BEGIN {
    ok = (op == "le") ? v <= t : (op == "eq") ? v == t : (v >= t - 50 && v <= t + 50)
    print ok ? "met" : "**missed**" }'
}

table=$work/table
{
  echo "<!-- bench:begin (written by bench/run.sh; $(date -u +%Y-%m-%d), $(nproc) cores, $rounds rounds) -->"
  echo "| figure | measured: median (min–max) | yardstick, same run | target | |"
  echo "|---|---|---|---|---|"
  echo "| exec → first probe sent | $(fig first-probe first-probe) ms | exec of /bin/true: $(fig first-probe true-exec) ms | ≤ 3 ms | $(verdict "$(med first-probe first-probe)" le 3) |"
  echo "| launch overhead: start → \"Kiv 已启动\", minus kiv alone → first healthy answer | $(fig launch launch-overhead 1) ms (launcher $(fig launch launcher-up 1) ms) | kiv alone: $(fig launch kiv-up 1) ms | ≤ 160 ms | $(verdict "$(med launch launch-overhead)" le 160) |"
  echo "| reuse path: a launcher that finds kiv answering, fork → exit | $(fig reuse-few reuse 1) ms; ratio $(fig reuse-few ratio) | one curl GET, fork → exit: $(fig reuse-few curl 1) ms | ratio ≤ 0.3 | $(verdict "$(med reuse-few ratio)" le 0.3) |"
  echo "| the same with 20,000 more listening sockets on the machine | $(fig reuse-many reuse 1) ms; ratio $(fig reuse-many ratio) | one curl GET: $(fig reuse-many curl 1) ms | ratio ≤ 0.3 | $(verdict "$(med reuse-many ratio)" le 0.3) |"
  echo "| -stop with the bundled kiv | $(fig launch stop 1) ms | — | ≤ 50 ms | $(verdict "$(med launch stop)" le 50) |"
  echo "| probe to a ready loopback server | $(fig probe probe-ready 3) ms | curl time_total: $(fig probe curl-ready 3) ms | ≤ 2 ms | $(verdict "$(med probe probe-ready)" le 2) |"
  echo "| probe to a silent server | $(fig silent probe-silent 1) ms | — | 1 s ± 50 ms | $(verdict "$(med silent probe-silent)" pm 1000) |"
  echo "| supervising launcher: RSS (VmRSS) | $(fig idle idle-rss) MiB | — | ≤ 4 MiB | $(verdict "$(med idle idle-rss)" le 4) |"
  echo "| supervising launcher: context switches, all threads, 10 s idle | $(fig idle idle-ctxsw 0) | — | 0 | $(verdict "$(med idle idle-ctxsw)" eq 0) |"
  echo "| its guardian process: context switches, 10 s idle | $(fig idle idle-guardian-ctxsw 0) | — | 0 | $(verdict "$(med idle idle-guardian-ctxsw)" eq 0) |"
  echo "| SIGINT during the start-up wait → launcher and service gone | $(fig signal signal-startup 1) ms | — | ≤ 200 ms | $(verdict "$(med signal signal-startup)" le 200) |"
  echo "| two launchers for one port: first's \"Kiv 已启动\" → second's \"Kiv 已在运行\" | $(fig second second-launch 1) ms | — | ≤ 200 ms | $(verdict "$(med second second-launch)" le 200) |"
  echo "| 1 GiB printed through the launcher's service layer (service_host), wall | $(fig flood A 0) ms; ratio $(fig flood ratio 3) | same producer into cat: $(fig flood B 0) ms | ratio ≤ 1.1 | $(verdict "$(med flood ratio)" le 1.1) |"
  echo "| launcher (service_host) peak RSS during that flood | $(fig flood A-peak-rss) MiB | — | ≤ 4 MiB | $(verdict "$(med flood A-peak-rss)" le 4) |"
  echo "<!-- bench:end -->"
} >"$table"

doc=docs/performance.md
mkdir -p docs
if [ -f "$doc" ] && grep -q 'bench:begin' "$doc"; then
  awk -v t="$table" '/bench:begin/ { while ((getline l < t) > 0) print l; skip = 1; next }
    /bench:end/ { skip = 0; next } !skip' "$doc" >"$work/doc" && cp "$work/doc" "$doc"
else
  { echo "# Performance"; echo; cat "$table"; } >"$doc"
fi
cat "$table"
