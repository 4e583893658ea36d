#!/bin/sh
# Builds the Debian package, checks it with lintian, installs it (as root, on a
# machine the test may change) and uses the installed launcher as a user would
# from a terminal: version, a start without the browser, -stop; checks the menu
# entries, the manual page and the AppStream metainfo. Then purges the package
# and checks that nothing of it is left.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
fail_prefix='deb: FAILED: '
. tests/packages/deb_lib.sh
. tests/packages/metainfo_lib.sh

state=$(mktemp -d)
launcher_pid=
service_pid=
cleanup() {
  rc=$?
  [ -z "$launcher_pid" ] || kill -TERM "$launcher_pid" 2>/dev/null || true
  [ -z "$service_pid" ] || kill -KILL "$service_pid" 2>/dev/null || true
  [ -z "$launcher_pid" ] || wait_until 15 process_ended "$launcher_pid" || kill -KILL "$launcher_pid" 2>/dev/null || true
  if dpkg-query -W kiv-desktop >/dev/null 2>&1; then dpkg --purge kiv-desktop >/dev/null || true; fi
  rm -rf "$state"
  [ "$rc" -eq 0 ] && echo "deb.sh: passed" || echo "deb.sh: FAILED" >&2
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

deb_build
echo "package: $deb_file ($(stat -c %s "$deb_file") bytes)"
(cd "$(dirname "$deb_file")" && sha256sum -c --quiet SHA256SUMS) ||
  fail "SHA256SUMS does not match the package"

# The programs install on glibc 2.35 (Ubuntu 22.04) and later: no symbol
# they bind may be newer, and the package's Depends says as much.
glibc_floor=2.35
newer_than_floor() { [ "$1" != "$glibc_floor" ] && [ "$(printf '%s\n' "$glibc_floor" "$1" | sort -V | tail -n1)" = "$1" ]; }
dpkg-deb -x "$deb_file" "$state/unpacked"
elf_files=0
for f in $(find "$state/unpacked" -type f | LC_ALL=C sort); do
  [ "$(head -c4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  elf_files=$((elf_files + 1))
  for v in $(objdump -T "$f" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV); do
    ! newer_than_floor "$v" ||
      fail "${f#"$state/unpacked"} needs GLIBC_$v, newer than $glibc_floor: $(objdump -T "$f" | grep -E "GLIBC_$v([^0-9.]|\$)" | awk '{print $NF}' | tr '\n' ' ')"
  done
done
[ "$elf_files" -eq 2 ] || fail "found $elf_files programs in the package, not 2"
libc_depends=$(dpkg-deb -f "$deb_file" Depends | tr ',' '\n' | sed -n 's/^ *libc6 (>= \([0-9.]*\))$/\1/p')
[ -n "$libc_depends" ] || fail "the package's Depends names no libc6 version: $(dpkg-deb -f "$deb_file" Depends)"
! newer_than_floor "$libc_depends" || fail "the package depends on libc6 >= $libc_depends, newer than $glibc_floor"
deb_install

# From PATH, through the link, as a terminal user starts it. The service is
# not on everyone's PATH: the launcher finds it beside the link's target.
[ "$(command -v kiv-desktop)" = /usr/bin/kiv-desktop ] || fail "kiv-desktop on PATH is $(command -v kiv-desktop)"
! command -v kiv >/dev/null || fail "kiv is on PATH: $(command -v kiv)"
version=$(kiv-desktop -version)
[ "$version" = "kiv-desktop $(project_version)" ] || fail "kiv-desktop -version printed '$version'"

# A user of their own, and no graphical session: a failure then goes to
# standard error instead of a dialog that would wait for a click.
mkdir -p "$state/home"
as_user() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$state/home" XDG_CACHE_HOME="$state/cache" \
    KIV_HOME="$state/kiv" "$@"
}
line_written() { [ -s "$1" ] && [ -z "$(tail -c1 "$1")" ]; }

port=$(free_port)
address="http://127.0.0.1:$port"
as_user kiv-desktop -no-open -port "$port" >"$state/launch.out" 2>"$state/launch.err" &
launcher_pid=$!
# The launcher itself gives the service 30 s to answer.
line_or_end() { line_written "$state/launch.out" || process_ended "$launcher_pid"; }
wait_until 45 line_or_end ||
  fail "the launcher printed nothing within 45 s"
[ "$(cat "$state/launch.out")" = "Kiv 已启动：$address" ] ||
  fail "the launcher printed '$(cat "$state/launch.out")', error output '$(cat "$state/launch.err")'"

pid_file="$state/cache/kiv/desktop.pid"
read -r service_pid <"$pid_file" || fail "no PID file at $pid_file"
[ "$(readlink "/proc/$service_pid/exe")" = /usr/lib/kiv-desktop/kiv ] ||
  fail "the service $service_pid runs $(readlink "/proc/$service_pid/exe"), not the packaged kiv"

stop_rc=0
as_user kiv-desktop -stop -port "$port" >"$state/stop.out" 2>"$state/stop.err" || stop_rc=$?
[ "$stop_rc" -eq 0 ] || fail "kiv-desktop -stop exited $stop_rc, error output '$(cat "$state/stop.err")'"
[ "$(cat "$state/stop.out")" = "已停止 Kiv 桌面服务" ] || fail "kiv-desktop -stop printed '$(cat "$state/stop.out")'"
[ ! -s "$state/stop.err" ] || fail "kiv-desktop -stop wrote to standard error: '$(cat "$state/stop.err")'"

# The launcher did not cause that end, so it reports it (on standard error,
# without a session) and fails.
wait_until 15 process_ended "$service_pid" || fail "the service $service_pid still runs after -stop"
wait_until 15 process_ended "$launcher_pid" || fail "the launcher $launcher_pid still runs after -stop"
launcher_rc=0
wait "$launcher_pid" || launcher_rc=$?
launcher_pid=
service_pid=
[ "$launcher_rc" -eq 1 ] || fail "the launcher exited $launcher_rc after -stop"
printf 'Kiv 异常退出\nsignal: killed\n\nkiv listening on %s\n' "$address" >"$state/want.err"
cmp -s "$state/launch.err" "$state/want.err" ||
  fail "the launcher reported '$(cat "$state/launch.err")' after -stop"
[ ! -e "$pid_file" ] || fail "the PID file is still there after -stop"

desktop-file-validate /usr/share/applications/kiv-desktop.desktop ||
  fail "the installed desktop entry does not validate"
# Start at sign-in is shipped for users to copy, and enabled for no one.
autostart=/usr/share/kiv-desktop/autostart/kiv-desktop.desktop
desktop-file-validate "$autostart" || fail "the installed sign-in entry does not validate"
grep -qx 'Exec=kiv-desktop -no-open' "$autostart" || fail "the sign-in entry does not run kiv-desktop -no-open"
! ls /etc/xdg/autostart/kiv* >/dev/null 2>&1 || fail "the package enables start at sign-in for everyone"
[ "$(man -w kiv-desktop)" = /usr/share/man/man1/kiv-desktop.1.gz ] || fail "man does not find kiv-desktop(1)"

# The software centres' description of Kiv: valid, pointing at the menu entry,
# and its newest release is the package's version.
metainfo=/usr/share/metainfo/invalid.kiv.kiv_desktop.metainfo.xml
grep -qx "$metainfo" "$state/files" || fail "the package does not ship $metainfo"
metainfo_checked "$metainfo" "$(project_version)"

deb_purge_checked
