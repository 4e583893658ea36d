#!/bin/sh
# Builds the Linux launcher and the bundled kiv service, then runs the launcher
# with the arguments given. Installs what is missing first; safe to run again.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
ensure_packages "$LINUX_PACKAGES"

cmake --preset linux >/dev/null
cmake --build --preset linux --target kiv-desktop kiv

# Without a graphical session there is no browser to open, and an opener
# such as xdg-open would fail where nobody sees it: the launcher is asked to
# print the address instead. It then stays in the foreground until Ctrl+C,
# which ends it and the service.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  launching=yes
  for arg in "$@"; do
    case "$arg" in
      -stop|--stop|-stop=*|--stop=*|-version|--version|-version=*|--version=*) launching=no ;;
    esac
  done
  if [ "$launching" = yes ]; then
    echo "No graphical session: open the address below in a browser. Ctrl+C stops Kiv." >&2
    set -- -no-open "$@"
  fi
fi
exec build/linux/bin/kiv-desktop "$@"
