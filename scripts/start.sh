#!/bin/sh
# Builds the Linux launcher and the bundled kiv service, then runs the launcher
# with the arguments given. Installs what is missing first; safe to run again.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
ensure_packages $LINUX_PACKAGES

cmake --preset linux >/dev/null
cmake --build --preset linux --target kiv-desktop kiv
exec build/linux/bin/kiv-desktop "$@"
