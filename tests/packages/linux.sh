#!/bin/sh
# The Linux packages beyond the Debian one, built by the linux preset and
# used without installing anything system-wide:
#   1. SHA256SUMS lists the tarball and the RPM and matches them;
#   2. the tarball: its exact contents, owned by root with fixed modes, both
#      desktop entries and the AppStream metainfo valid; unpacked into a
#      folder whose name has spaces and letters outside ASCII, with the
#      "portable" marker its README describes: the launcher starts the
#      bundled kiv (found beside it), whose home is "data" there, and -stop
#      ends it;
#   3. the RPM: its name, file list and requirements, rpmlint, the AppStream
#      metainfo; unpacked, the launcher started through the /usr/bin link
#      finds the service beside the link's target, and -stop ends it.
#   tests/packages/linux.sh
# Builds the tarball and the RPM first. Exits non-zero with a message on the
# first failure.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
fail_prefix='linux packages: FAILED: '
. scripts/lib.sh
. scripts/packages.sh
. tests/packages/metainfo_lib.sh
ensure_packages "$LINUX_PACKAGES" "$LINUXPKG_PACKAGES"

build=$repo/build/linux
cmake --preset linux >/dev/null
cmake --build --preset linux --target kiv_tarball kiv_package_files
(cd "$build" && cpack -G RPM >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
packages=$build/packages
name=kiv-desktop-$version-linux-x86_64
tarball=$packages/$name.tar.gz
rpm_file=$packages/kiv-desktop-$version-1.x86_64.rpm
for f in "$tarball" "$rpm_file"; do
  [ -f "$f" ] || fail "$f was not built"
done

work=$(mktemp -d)
launcher=
cleanup() {
  [ -z "$launcher" ] || kill -KILL "$launcher" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

expect_text() { # what expected actual-file
  printf '%s' "$2" >"$work/expected"
  cmp -s "$work/expected" "$3" || {
    echo "--- expected $1" >&2; cat "$work/expected" >&2
    echo "--- got" >&2; cat "$3" >&2
    fail "$1"
  }
}

# Starts <launcher> -no-open on a free port with a home and cache of the
# test's own and no graphical session, checks its start line and that the
# service is the program given, then -stop: the service and the launcher end
# (it reports the end it did not cause, exit 1).
start_and_stop() { # what launcher service-program expected-kiv-home
  port=$(free_port)
  run_env() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u KIV_HOME HOME="$work/home" XDG_CACHE_HOME="$work/cache" "$@"
  }
  mkdir -p "$work/home"
  run_env "$2" -no-open -port "$port" >"$work/launch.out" 2>"$work/launch.err" </dev/null &
  launcher=$!
  line_or_end() { [ -s "$work/launch.out" ] || process_ended "$launcher"; }
  wait_until 45 line_or_end || fail "$1: the launcher printed nothing within 45 s"
  [ -s "$work/launch.out" ] || { cat "$work/launch.err" >&2; fail "$1: the launcher ended without its start line"; }
  expect_text "$1: start line" "Kiv 已启动：http://127.0.0.1:$port
" "$work/launch.out"
  read -r service <"$work/cache/kiv/desktop.pid" || fail "$1: no PID file"
  [ "$(readlink "/proc/$service/exe")" = "$3" ] ||
    fail "$1: the service runs $(readlink "/proc/$service/exe"), not $3"
  curl -s --max-time 5 "http://127.0.0.1:$port/" >"$work/page" || fail "$1: GET / failed"
  grep -F "<th>KivHome</th>" "$work/page" >"$work/home-row" || true
  expect_text "$1: KivHome on the page" "<tr><th>KivHome</th><td>$4</td></tr>
" "$work/home-row"
  rc=0
  run_env "$2" -stop -port "$port" >"$work/stop.out" 2>&1 || rc=$?
  expect_text "$1: -stop output" "已停止 Kiv 桌面服务
" "$work/stop.out"
  [ "$rc" -eq 0 ] || fail "$1: -stop exited $rc"
  wait_until 15 process_ended "$service" || fail "$1: the service still runs after -stop"
  wait_until 15 process_ended "$launcher" || fail "$1: the launcher still runs after -stop"
  rc=0
  wait "$launcher" || rc=$?
  launcher=
  [ "$rc" -eq 1 ] || fail "$1: the launcher exited $rc after -stop"
}

# --- 1. Checksums ---------------------------------------------------------------
(cd "$packages" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the packages"
for f in "$tarball" "$rpm_file"; do
  grep -q "  $(basename "$f")\$" "$packages/SHA256SUMS" || fail "SHA256SUMS does not list $(basename "$f")"
done

# --- 2. The tarball ---------------------------------------------------------------
metainfo_name=invalid.kiv.kiv_desktop.metainfo.xml
tar -tvzf "$tarball" | awk '{print $1, $2, $6}' >"$work/tar-list"
icons=
for size in 128 16 256 32 48 64; do
  icons="$icons
drwxr-xr-x 0/0 $name/share/icons/hicolor/${size}x$size/
drwxr-xr-x 0/0 $name/share/icons/hicolor/${size}x$size/apps/
-rw-r--r-- 0/0 $name/share/icons/hicolor/${size}x$size/apps/kiv-desktop.png"
done
expect_text "tarball contents" "drwxr-xr-x 0/0 $name/
-rw-r--r-- 0/0 $name/README
-rwxr-xr-x 0/0 $name/kiv
-rwxr-xr-x 0/0 $name/kiv-desktop
drwxr-xr-x 0/0 $name/share/
drwxr-xr-x 0/0 $name/share/applications/
-rw-r--r-- 0/0 $name/share/applications/kiv-desktop.desktop
drwxr-xr-x 0/0 $name/share/icons/
drwxr-xr-x 0/0 $name/share/icons/hicolor/$icons
drwxr-xr-x 0/0 $name/share/icons/hicolor/scalable/
drwxr-xr-x 0/0 $name/share/icons/hicolor/scalable/apps/
-rw-r--r-- 0/0 $name/share/icons/hicolor/scalable/apps/kiv-desktop.svg
drwxr-xr-x 0/0 $name/share/kiv-desktop/
drwxr-xr-x 0/0 $name/share/kiv-desktop/autostart/
-rw-r--r-- 0/0 $name/share/kiv-desktop/autostart/kiv-desktop.desktop
drwxr-xr-x 0/0 $name/share/man/
drwxr-xr-x 0/0 $name/share/man/man1/
-rw-r--r-- 0/0 $name/share/man/man1/kiv-desktop.1.gz
drwxr-xr-x 0/0 $name/share/metainfo/
-rw-r--r-- 0/0 $name/share/metainfo/$metainfo_name
" "$work/tar-list"

folder="$work/Kiv 程序 für alle"
mkdir -p "$folder"
tar -xzf "$tarball" -C "$folder"
unpacked=$folder/$name
for entry in applications/kiv-desktop.desktop kiv-desktop/autostart/kiv-desktop.desktop; do
  desktop-file-validate "$unpacked/share/$entry" || fail "share/$entry does not validate"
done
grep -qx 'Exec=kiv-desktop -no-open' "$unpacked/share/kiv-desktop/autostart/kiv-desktop.desktop" ||
  fail "the sign-in entry does not run kiv-desktop -no-open"
metainfo_checked "$unpacked/share/metainfo/$metainfo_name" "$version"
out=$("$unpacked/kiv-desktop" -version)
[ "$out" = "kiv-desktop $version" ] || fail "the tarball's kiv-desktop -version printed '$out'"
touch "$unpacked/portable"
start_and_stop "tarball" "$unpacked/kiv-desktop" "$unpacked/kiv" "$unpacked/data"
[ -d "$unpacked/data/workspace" ] || fail "tarball: no workspace in the portable data folder"

# --- 3. The RPM -----------------------------------------------------------------------
rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH}\n' "$rpm_file" >"$work/rpm-name" 2>/dev/null
expect_text "RPM name" "kiv-desktop $version 1 x86_64
" "$work/rpm-name"
rpm -qlp "$rpm_file" >"$work/rpm-files" 2>/dev/null
icons=
for size in 128 16 256 32 48 64; do
  icons="$icons/usr/share/icons/hicolor/${size}x$size/apps/kiv-desktop.png
"
done
expect_text "RPM file list" "/usr/bin/kiv-desktop
/usr/lib/kiv-desktop
/usr/lib/kiv-desktop/kiv
/usr/lib/kiv-desktop/kiv-desktop
/usr/share/applications/kiv-desktop.desktop
/usr/share/doc/kiv-desktop
/usr/share/doc/kiv-desktop/changelog.gz
/usr/share/doc/kiv-desktop/copyright
$icons/usr/share/icons/hicolor/scalable/apps/kiv-desktop.svg
/usr/share/kiv-desktop
/usr/share/kiv-desktop/autostart
/usr/share/kiv-desktop/autostart/kiv-desktop.desktop
/usr/share/man/man1/kiv-desktop.1.gz
/usr/share/metainfo/$metainfo_name
" "$work/rpm-files"
# What rpmbuild found the programs to need: the C library and its loader at
# symbol versions no newer than glibc 2.35, and the C++ runtime no newer than
# GCC 12's (Ubuntu 22.04's); nothing else.
rpm -qp --requires "$rpm_file" >"$work/rpm-requires" 2>/dev/null
newer() { [ "$1" != "$2" ] && [ "$(printf '%s\n' "$1" "$2" | sort -V | tail -n1)" = "$2" ]; }
while read -r req; do
  case $req in
    'libc.so.6(GLIBC_'*')(64bit)' | 'ld-linux-x86-64.so.2(GLIBC_'*')(64bit)')
      v=${req#*GLIBC_}; v=${v%%)*}
      ! newer 2.35 "$v" || fail "the RPM requires $req, newer than glibc 2.35" ;;
    'libstdc++.so.6(GLIBCXX_'*')(64bit)')
      v=${req#*GLIBCXX_}; v=${v%%)*}
      ! newer 3.4.30 "$v" || fail "the RPM requires $req, newer than GCC 12's C++ runtime" ;;
    'libc.so.6()(64bit)' | 'ld-linux-x86-64.so.2()(64bit)' | 'libstdc++.so.6()(64bit)' | \
      'libstdc++.so.6(CXXABI_'*')(64bit)' | 'libgcc_s.so.1()(64bit)' | 'libgcc_s.so.1(GCC_'*')(64bit)' | \
      'rtld(GNU_HASH)' | 'rpmlib('*) ;;
    *) fail "the RPM requires $req" ;;
  esac
done <"$work/rpm-requires"
grep -qx 'libc.so.6()(64bit)' "$work/rpm-requires" || fail "the RPM does not require the C library"
rpm -qp --recommends "$rpm_file" >"$work/rpm-recommends" 2>/dev/null
expect_text "RPM recommends" "xdg-utils
zenity
" "$work/rpm-recommends"
rpmlint -c packaging/linux/rpmlint.toml "$rpm_file" >"$work/rpmlint" 2>&1 || { cat "$work/rpmlint" >&2; fail "rpmlint found problems in $(basename "$rpm_file")"; }

mkdir "$work/rpm-root"
(cd "$work/rpm-root" && rpm2cpio "$rpm_file" | cpio -idm --quiet)
root=$work/rpm-root
metainfo_checked "$root/usr/share/metainfo/$metainfo_name" "$version"
[ "$(readlink "$root/usr/bin/kiv-desktop")" = ../lib/kiv-desktop/kiv-desktop ] ||
  fail "/usr/bin/kiv-desktop in the RPM links to $(readlink "$root/usr/bin/kiv-desktop")"
out=$("$root/usr/bin/kiv-desktop" -version)
[ "$out" = "kiv-desktop $version" ] || fail "the RPM's kiv-desktop -version printed '$out'"
start_and_stop "RPM" "$root/usr/bin/kiv-desktop" "$root/usr/lib/kiv-desktop/kiv" "$work/home/.kiv"

echo "linux packages: all checks passed (tarball $(wc -c <"$tarball") bytes, RPM $(wc -c <"$rpm_file") bytes)"
