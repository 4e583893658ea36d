#!/bin/sh
# Runs the Windows build's tests under Wine once; scripts/wine-run.sh, which
# runs each of them, prepares the prefix, the display and a persistent
# wineserver when they are not up yet (scripts/wine-env.sh).
#
# Every failure counts the first time, except Wine failing to start a program
# at all, which happens now and then and is no fault of the code under test.
# A failed case is taken for that, and run again (at most twice), only when
#   - it failed within a second and printed nothing (the test program itself
#     never started), or
#   - it printed "CreateProcessW: Internal error." (a child the test started
#     died inside Wine before its first instruction).
# Anything else fails the run at once.
#
# Usage: scripts/wine-ctest.sh [extra ctest arguments]
#        scripts/wine-ctest.sh --classify LOG NAME   (prints "wine" or "real")
set -u
repo=$(cd "$(dirname "$0")/.." && pwd)
temporary="$repo/build/windows/Testing/Temporary"

# The verdict on one case, from ctest's detailed log of the run.
classify() {
  awk -v name="$2" '
    $0 ~ /^[0-9]+\/[0-9]+ Test: / { inCase = (substr($0, index($0, "Test: ") + 6) == name); next }
    !inCase { next }
    /^Output:$/ { getline; inOutput = 1; next }
    inOutput && /^<end of output>$/ { inOutput = 0; next }
    inOutput {
      if ($0 ~ /[^ \t\r]/) printed = 1
      if (index($0, "CreateProcessW: Internal error.")) startFailed = 1
      next
    }
    /^Test time = / { seconds = $4 + 0; found = 1 }
    END {
      if (found && (startFailed || (!printed && seconds < 1.0))) print "wine"; else print "real"
    }
  ' "$1"
}

if [ "${1:-}" = "--classify" ]; then
  classify "$2" "$3"
  exit 0
fi

cd "$repo" || exit 1
# ctest leaves the list of an earlier run's failures in place when all pass.
rm -f "$temporary/LastTestsFailed.log"
ctest --preset windows "$@" && exit 0

for attempt in 1 2; do
  if ! [ -s "$temporary/LastTestsFailed.log" ]; then
    echo "wine-ctest: ctest failed without failed cases (test discovery?); not retried" >&2
    exit 1
  fi
  retry=""
  while IFS= read -r line; do
    name=${line#*:}
    if [ "$(classify "$temporary/LastTest.log" "$name")" != wine ]; then
      echo "wine-ctest: $name failed; not retried" >&2
      exit 1
    fi
    retry="$retry $name"
  done < "$temporary/LastTestsFailed.log"
  echo "wine-ctest: Wine did not start a program in:$retry; running them again ($attempt of 2)" >&2
  ctest --preset windows --rerun-failed "$@" && exit 0
done
exit 1
