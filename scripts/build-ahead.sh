#!/bin/sh
# Configures and builds the given presets one after the other, at the lowest
# CPU priority, for scripts/test.sh, which starts it in the background while
# it runs the tests of an earlier build: most of a test's time is spent
# waiting on children, sockets and displays, and that idle CPU builds the
# next preset. "reproducible" stands for the second build of
# scripts/reproducible.sh (--build-only), made while the Windows tests run.
# For each preset it writes build/ahead/<preset>.log and then
# build/ahead/<preset>.rc (the build's exit status), which `await_build` in
# scripts/test.sh waits for.
#   scripts/build-ahead.sh preset...
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo" || exit 1
mkdir -p build/ahead
for preset in "$@"; do
  rm -f "build/ahead/$preset.rc"
done
for preset in "$@"; do
  rc=0
  {
    case $preset in
      reproducible) nice -n 19 scripts/reproducible.sh --build-only ;;
      *) nice -n 19 cmake --preset "$preset" && nice -n 19 cmake --build --preset "$preset" ;;
    esac
  } >"build/ahead/$preset.log" 2>&1 || rc=$?
  # Written whole and then renamed, so a waiter never reads half of it.
  echo "$rc" >"build/ahead/$preset.rc.new"
  mv "build/ahead/$preset.rc.new" "build/ahead/$preset.rc"
done
