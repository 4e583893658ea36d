#!/bin/sh
# Builds the fuzz targets (preset linux-fuzz) and runs each one for a fixed
# number of inputs, starting from its seed corpus in fuzz/corpus/<target>.
#   scripts/fuzz.sh [runs-per-target] [target...]
# Without targets named, it runs every one that fuzz/CMakeLists.txt declares.
# New inputs that the runs find go to build/linux-fuzz/corpus/<target> (the
# seeds in the repository are left as they are); an input that breaks a
# target is written to build/linux-fuzz/artifacts/ and the script fails.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
ensure_packages "$LINUX_PACKAGES" "$FUZZ_PACKAGES"

runs=${1:-20000}
[ $# -gt 0 ] && shift

cmake --preset linux-fuzz
cmake --build --preset linux-fuzz

build=build/linux-fuzz
# Without names, every target that fuzz/CMakeLists.txt declares; configuring
# wrote the list.
targets=${*:-$(cat "$build/fuzz/targets.txt")}
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
failed=
for t in $targets; do
  mkdir -p "$build/corpus/$t" "$build/artifacts"
  echo "== $t: $runs runs"
  # -timeout: an input that takes seconds is a finding too. Slow inputs (the
  # probe target's 1 MiB answers) are picked less often, or they take most of
  # the time.
  if ! "$build/bin/$t" -runs="$runs" -timeout=10 -print_final_stats=1 -entropic_scale_per_exec_time=1 \
      -artifact_prefix="$build/artifacts/$t-" "$build/corpus/$t" "fuzz/corpus/$t" \
      >"$build/$t.log" 2>&1; then
    failed="$failed $t"
    tail -n 40 "$build/$t.log"
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' "$build/$t.log" || true
done
if [ -n "$failed" ]; then
  echo "fuzz targets that failed:$failed (inputs in $build/artifacts)"
  exit 1
fi
echo "fuzz: every target ran $runs inputs without a finding"
