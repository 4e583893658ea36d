#!/bin/sh
# The Windows Installer package under Wine's msiexec, in a Wine prefix of its
# own made afresh (Wine runs every program with an administrator's rights, so
# the package's runs are elevated ones):
#   1. the package's tables, read with msiinfo: the summary information, the
#      Property table, the custom action that ends Kiv and its place in the
#      script;
#   2. /qn install: the files, the uninstall entry (and the winget manifests'
#      word on it), the shortcuts; the installed launcher serves;
#   3. /qn major upgrade (a copy of the package raised to a later version with
#      msibuild) with AUTOSTART=1 NODESKTOP=1 over a running Kiv and a
#      portable copy of Kiv running outside the folder: the installed Kiv is
#      ended and not started again, the portable one runs on, one uninstall
#      entry, the new files, a Startup shortcut and no desktop shortcut;
#   4. the older package over it: refused (1603), nothing changed;
#   5. an uninstall while something else holds kiv.exe: 1603 after the wait,
#      nothing changed;
#   6. /qn repair with Kiv running: Kiv ended, the files in place; /qn
#      uninstall with Kiv running: nothing of it left, the kiv home kept;
#   7. one owner per folder, both orders: the setup program's all-users install
#      refuses while the package is installed, and the package refuses while
#      that install is there.
# No run shows a window on the display.
#   tests/packages/windows-msi.sh [PACKAGES]
#     PACKAGES: the packages folder (default build/windows/packages)
# Builds nothing: run after `cmake --build --preset windows`. Exits non-zero
# with a message on the first failure.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
fail_prefix='msi: FAILED: '
. scripts/lib.sh
. scripts/packages.sh
ensure_packages "$WINDOWS_PACKAGES" "$WINPKG_PACKAGES"

build=$repo/build/windows
record=$(sed -n 's/^KIV_VERSION_RECORD:INTERNAL=//p' "$build/CMakeCache.txt")
packages=${1:-$build/packages}
msi=$packages/kiv-desktop-$record-x64.msi
setup=$packages/kiv-desktop-setup-$record.exe
stage=$packages/stage
shortcut_info=$build/bin/shortcut_info.exe
file_tool=$build/bin/file_tool.exe
for f in "$msi" "$setup" "$shortcut_info" "$file_tool"; do
  [ -e "$f" ] || { echo "msi: $f is missing; build the windows preset first" >&2; exit 1; }
done

export WINEPREFIX="$build/wine-prefix-msi"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
. scripts/wine-env.sh
unset KIV_HOME

work=$(mktemp -d)
display_pid=
server_started=
stray=
watcher=
cleanup() {
  rm -f "$work/watching"
  for p in $stray $watcher; do kill -9 "$p" 2>/dev/null || true; done
  [ -z "$server_started" ] || "$WINESERVER" -k 2>/dev/null || true
  [ -z "$display_pid" ] || kill "$display_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
. tests/packages/windows_lib.sh

upgrade_code='{9B1E4C3A-6F2D-4E8B-A5C7-3D0F1B2A6E94}'
# The product code: a name-based GUID of the version under the upgrade code,
# as the build derives it.
product_code() { # version
  python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.UUID(sys.argv[1]), "Kiv " + sys.argv[2])).upper())' \
    "$upgrade_code" "$1"
}
old_code=$(product_code "$record")
# Exit codes reach the shell modulo 256 from Wine: 1603 arrives as 67.
failed_1603=$((1603 % 256))

t0=$(date +%s)

# --- 1. The tables ------------------------------------------------------------
# The commit's time, as the build took it.
epoch=$(sed -n 's/^KIV_MSI_EPOCH:INTERNAL=//p' "$build/CMakeCache.txt")
[ -n "$epoch" ] || fail "no KIV_MSI_EPOCH in $build/CMakeCache.txt"
TZ=UTC msiinfo suminfo "$msi" | tr -d '\r' >"$work/suminfo"
sed -n 's/^Revision number (UUID): //p' "$work/suminfo" >"$work/package-code"
package_code=$(cat "$work/package-code")
case $package_code in
  "{"????????-????-????-????-????????????"}") ;;
  *) fail "summary information: no package code: $(cat "$work/suminfo")" ;;
esac
date=$(TZ=UTC LC_ALL=C date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')
expect_text "summary information" "Title: Installation Database
Subject: Kiv
Author: The Kiv authors
Keywords: Installer
Comments: This installer database contains the logic and data required to install Kiv.
Template: x64;1033
Revision number (UUID): $package_code
Created: $date
Last saved: $date
Version: 500 (1f4)
Source: 2 (2)
Application: msitools 0.101
Security: 2 (2)
" "$work/suminfo"
msiinfo export "$msi" Property | tr -d '\r' | tail -n +4 | LC_ALL=C sort >"$work/properties"
expect_text "Property table" "ALLUSERS	1
ARPHELPLINK	https://kiv.invalid/
ARPNOMODIFY	1
ARPPRODUCTICON	kiv.ico
ARPURLINFOABOUT	https://kiv.invalid/
MSIRESTARTMANAGERCONTROL	Disable
Manufacturer	The Kiv authors
ProductCode	$old_code
ProductLanguage	1033
ProductName	Kiv
ProductVersion	$record
SecureCustomProperties	WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED
UpgradeCode	$upgrade_code
" "$work/properties"
msiinfo export "$msi" CustomAction | tr -d '\r' | tail -n +4 | LC_ALL=C sort >"$work/actions"
expect_text "CustomAction table" "EndKiv	3074	KivRelaunch	end \"[INSTALLDIR]kiv-desktop.exe\" \"[INSTALLDIR]kiv.exe\"	
SetInstallLocation	2099	ARPINSTALLLOCATION	[INSTALLDIR]	
" "$work/actions"
# Kiv is ended first thing in the script: before the older version is removed
# (inside this transaction) and before any file is removed or installed.
msiinfo export "$msi" InstallExecuteSequence | tr -d '\r' | tail -n +4 | sort -t '	' -k3,3n |
  grep -E '^(InstallValidate|InstallInitialize|EndKiv|RemoveExistingProducts|RemoveFiles|InstallFiles)	' >"$work/sequence"
expect_text "InstallExecuteSequence" "InstallValidate		1400
InstallInitialize		1500
EndKiv		1501
RemoveExistingProducts		1502
RemoveFiles		3500
InstallFiles		4000
" "$work/sequence"
# The refusals' messages (Wine's msiexec neither shows nor logs them).
msiinfo export "$msi" LaunchCondition | tr -d '\r' | tail -n +4 | LC_ALL=C sort >"$work/conditions"
expect_text "LaunchCondition table" "Installed OR NOT KIV_SETUP_UNINSTALL	Kiv is installed for all users by its setup program. Remove that install first, with: [KIV_SETUP_UNINSTALL]. Nothing was changed.
NOT WIX_DOWNGRADE_DETECTED	A newer version of Kiv is installed already. Nothing was changed.
" "$work/conditions"
msiinfo export "$msi" Upgrade | tr -d '\r' | tail -n +4 | LC_ALL=C sort >"$work/upgrade"
expect_text "Upgrade table" "$upgrade_code		$record		513		WIX_UPGRADE_DETECTED
$upgrade_code	$record			2		WIX_DOWNGRADE_DETECTED
" "$work/upgrade"

# A second package of the next minor version, built as the build builds the
# package, from programs that differ from the build's (a trailing note, which
# Windows ignores), so that the upgrade's new files can be told from the old.
next=$(echo "$record" | awk -F. '{ printf "%d.%d.%d.%d", $1, $2 + 1, $3, $4 }')
new_code=$(product_code "$next")
next_msi=$work/kiv-desktop-$next-x64.msi
next_stage=$work/next-stage
mkdir -p "$next_stage"
for f in kiv-desktop.exe kiv.exe; do
  { cat "$stage/$f"; printf 'next version'; } >"$next_stage/$f"
done
cmake -DWXS="$repo/packaging/windows/msi/kiv.wxs" -DOUT="$next_msi" -DVERSION="$next" \
  -DPRODUCT_CODE="$(echo "$new_code" | tr -d '{}')" -DPUBLISHER="The Kiv authors" \
  -DHELP_LINK=https://kiv.invalid/ -DSTAGE="$next_stage" -DTOOLS="$packages/tools" \
  -DICON="$build/icons/kiv.ico" -P "$repo/cmake/WriteMsi.cmake" >"$work/next.log" 2>&1 ||
  fail "building the package of $next: $(cat "$work/next.log")"

fresh_prefix
profile=$(env_value USERPROFILE)
appdata=$(env_value APPDATA)
windir=$(env_value windir)
all="$(env_value ProgramFiles)\\Kiv"
all_u=$(unix_path "$all")
[ -n "$all_u" ] || fail "no Unix path for $all"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
setup_key="$uninstall_key\\Kiv"
home_u=$(unix_path "$profile")/.kiv
mkdir -p "$home_u"
echo "notes" >"$home_u/keep.txt"
msi_w=$(windows_path "$msi")
next_w=$(windows_path "$next_msi")
log_w=$(windows_path "$work")\\msiexec.log

# msiexec with a log; sets rc. Shows the log's end on a failure the caller
# did not expect.
msiexec() { # arguments...
  rm -f "$work/msiexec.log"
  run msiexec "$@" /l*v "$log_w"
}
msiexec_expect() { # what exit-code arguments...
  what=$1 want=$2
  shift 2
  msiexec "$@"
  [ "$rc" -eq "$want" ] || {
    tail -40 "$work/msiexec.log" >&2 || true
    fail "$what: msiexec $*: exit code $rc, expected $want"
  }
}

# The shortcut at the path runs the installed launcher with the arguments.
expect_shortcut() { # what path arguments
  run "$shortcut_info" "$2"
  expect_eq "$1: exit code" 0 "$rc"
  expect_text "$1" "target: $all\\kiv-desktop.exe
arguments: $3
directory: $all\\
icon: ,0
" "$work/out"
}
no_file() { # what path
  [ ! -e "$(unix_path "$2")" ] || fail "$1: $2 is there"
}

expect_files() { # what [programs folder]
  from=${2:-$stage}
  (cd "$all_u" && ls) >"$work/files"
  expect_text "$1: files" "kiv-desktop.exe
kiv.exe
" "$work/files"
  for f in kiv-desktop.exe kiv.exe; do
    cmp -s "$from/$f" "$all_u/$f" || fail "$1: $f is not the package's"
  done
}

# The one uninstall entry of Kiv, the package's of the version.
expect_entry() { # what product-code version
  run reg query "$uninstall_key\\$2"
  expect_eq "$1: reg query: exit code" 0 "$rc"
  tr -d '\r' <"$work/out" | grep -E '^    (DisplayName|DisplayVersion|Publisher|HelpLink|URLInfoAbout|InstallLocation|NoModify|UninstallString|WindowsInstaller) ' |
    LC_ALL=C sort >"$work/reg"
  # Windows names the icon (ARPPRODUCTICON) in DisplayIcon; Wine installs
  # the icon there but writes no DisplayIcon.
  [ -s "$(unix_path "$windir\\Installer\\$2")/kiv.ico" ] || fail "$1: no icon of the entry in $windir\\Installer\\$2"
  expect_text "$1: uninstall entry" "    DisplayName    REG_SZ    Kiv
    DisplayVersion    REG_SZ    $3
    HelpLink    REG_SZ    https://kiv.invalid/
    InstallLocation    REG_SZ    $all\\
    NoModify    REG_DWORD    0x1
    Publisher    REG_SZ    The Kiv authors
    URLInfoAbout    REG_SZ    https://kiv.invalid/
    UninstallString    REG_EXPAND_SZ    MsiExec.exe /X$2
    WindowsInstaller    REG_DWORD    0x1
" "$work/reg"
  run reg query "$uninstall_key"
  entries=0
  for key in $(tr -d '\r' <"$work/out" | sed -n 's/.*\\\({[-0-9A-F]*}\)$/\1/p'); do
    "$WINE" reg query "$uninstall_key\\$key" /v DisplayName 2>/dev/null | grep -q 'REG_SZ    Kiv' && entries=$((entries + 1))
  done
  expect_eq "$1: Kiv's uninstall entries" 1 "$entries"
  run reg query "$setup_key"
  expect_eq "$1: the setup program's entry" 1 "$rc"
}

# Wine's msiexec puts the all-users shortcuts (ProgramMenuFolder,
# DesktopFolder, StartupFolder) into the user's own folders even with
# ALLUSERS=1; Windows puts them into all users' folders.
menu="$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Kiv.lnk"
desktop="$profile\\Desktop\\Kiv.lnk"
startup="$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Kiv.lnk"

# --- 2. /qn install -------------------------------------------------------------
watch_windows
msiexec_expect "install" 0 /i "$msi_w" /qn
no_new_windows "silent install"
expect_files "install"
expect_entry "install" "$old_code" "$record"
# What the winget manifests say of the package's entry matches the registry's.
run reg export "$uninstall_key\\$old_code" "$(windows_path "$work")\\entry.reg"
expect_eq "install: reg export: exit code" 0 "$rc"
/usr/bin/python3 tests/packages/winget.py entries --type wix "$packages/winget" machine "$work/entry.reg" >"$work/winget.out" 2>&1 ||
  fail "install: the winget manifests do not match the registry: $(cat "$work/winget.out")"
expect_shortcut "install: Start-menu shortcut" "$menu" ""
expect_shortcut "install: desktop shortcut" "$desktop" ""
no_file "install: Startup shortcut" "$startup"
port=$(free_port)
start_launcher "$all\\kiv-desktop.exe" "$port" installed
installed_launcher=$launcher
expect_page_home "$port" "$profile\\.kiv"

# --- 3. Major upgrade over a running Kiv ------------------------------------------
portable_u=$work/portable
mkdir -p "$portable_u"
cp "$stage/kiv-desktop.exe" "$stage/kiv.exe" "$portable_u/"
portable_port=$(free_port)
start_launcher "$(windows_path "$portable_u")\\kiv-desktop.exe" "$portable_port" portable
portable_launcher=$launcher
watch_windows
msiexec_expect "upgrade" 0 /i "$next_w" /qn AUTOSTART=1 NODESKTOP=1
no_new_windows "silent upgrade"
wait_until 20 process_ended "$installed_launcher" || fail "upgrade: the installed launcher still runs"
wait_until 10 none_with "kiv.exe" "--web-port $port" || fail "upgrade: the installed service outlived its launcher"
none_with "$all\\" || fail "upgrade: a program of the install runs: $(processes_with "$all\\")"
alive "$portable_launcher" || fail "upgrade: the portable Kiv outside the folder was ended"
answers "$portable_port" || fail "upgrade: the portable Kiv's service stopped answering"
expect_files "upgrade" "$next_stage"
expect_entry "upgrade" "$new_code" "$next"
run reg query "$uninstall_key\\$old_code"
expect_eq "upgrade: the older version's entry" 1 "$rc"
expect_shortcut "upgrade: Start-menu shortcut" "$menu" ""
expect_shortcut "upgrade: Startup shortcut" "$startup" "-no-open"
no_file "upgrade: desktop shortcut" "$desktop"
kill -9 "$portable_launcher" 2>/dev/null || true

# --- 4. A downgrade: refused --------------------------------------------------------
port=$(free_port)
start_launcher "$all\\kiv-desktop.exe" "$port" before-downgrade
running_launcher=$launcher
watch_windows
msiexec_expect "downgrade" "$failed_1603" /i "$msi_w" /qn
no_new_windows "refused downgrade"
expect_files "downgrade" "$next_stage"
expect_entry "downgrade" "$new_code" "$next"
alive "$running_launcher" || fail "downgrade: the running Kiv was ended"

# --- 5. Held by something else beyond the wait ---------------------------------------
# The relaunch helper waits 10 s for kiv.exe, then fails the uninstall.
# Windows Installer runs it first in the script, so nothing has been removed
# yet, ends the run with 1603 and rolls it back whole. Wine's msiexec runs
# deferred custom actions last (at InstallFinalize, after its own file
# actions), reports the failure as 1627, and its rollback puts the files and
# shortcuts back but not the product's registration: that much is checked,
# and the package is installed again.
kill -9 "$running_launcher"
wait_until 20 none_with "$all\\" || fail "held: Kiv did not end"
"$WINE" "$file_tool" hold "$all\\kiv.exe" >"$work/hold.out" 2>&1 </dev/null &
holder=$!
stray="$stray $holder"
held() { grep -q held "$work/hold.out"; }
wait_until 30 held || fail "held: file_tool hold did not hold kiv.exe: $(cat "$work/hold.out")"
watch_windows
msiexec_expect "uninstall while held" $((1627 % 256)) /x "$new_code" /qn
no_new_windows "uninstall while held"
expect_files "uninstall while held" "$next_stage"
expect_shortcut "uninstall while held: Startup shortcut" "$startup" "-no-open"
kill -9 "$holder"
msiexec_expect "install again" 0 /i "$next_w" /qn AUTOSTART=1 NODESKTOP=1
expect_entry "install again" "$new_code" "$next"

# --- 6. Repair and uninstall with Kiv running ----------------------------------------
port=$(free_port)
start_launcher "$all\\kiv-desktop.exe" "$port" before-repair
running_launcher=$launcher
# Wine's msiexec takes no /f; REINSTALL and REINSTALLMODE are what /famus
# stands for.
watch_windows
msiexec_expect "repair" 0 /i "$new_code" REINSTALL=ALL REINSTALLMODE=amus /qn
no_new_windows "silent repair"
wait_until 20 process_ended "$running_launcher" || fail "repair: the launcher still runs"
none_with "$all\\" || fail "repair: a program of the install runs: $(processes_with "$all\\")"
expect_files "repair" "$next_stage"
expect_entry "repair" "$new_code" "$next"
port=$(free_port)
start_launcher "$all\\kiv-desktop.exe" "$port" before-uninstall
running_launcher=$launcher
watch_windows
msiexec_expect "uninstall" 0 /x "$new_code" /qn
no_new_windows "silent uninstall"
wait_until 20 process_ended "$running_launcher" || fail "uninstall: the launcher still runs"
wait_until 10 none_with "kiv.exe" "--web-port $port" || fail "uninstall: the service outlived its launcher"
[ ! -e "$all_u" ] || fail "uninstall: the folder is still there: $(ls -A "$all_u")"
for f in "$menu" "$desktop" "$startup"; do no_file "uninstall: shortcut" "$f"; done
run reg query "$uninstall_key\\$new_code"
expect_eq "uninstall: the entry" 1 "$rc"
expect_text "uninstall: the kept kiv home" "notes
" "$home_u/keep.txt"

# --- 7. One owner per folder ---------------------------------------------------------
# The package first: the setup program's all-users run refuses.
msiexec_expect "package before the setup program" 0 /i "$msi_w" /qn
watch_windows
run "$setup" /AllUsers /S
no_new_windows "the setup program refusing"
expect_eq "setup program over the package: exit code" 3 "$rc"
expect_text "setup program over the package: message" "Kiv is installed for all users by its Windows Installer package. Remove that install first, with: msiexec /x $old_code /qn. Nothing was changed.
" "$work/err"
expect_files "setup program over the package"
expect_entry "setup program over the package" "$old_code" "$record"
msiexec_expect "package uninstall" 0 /x "$old_code" /qn
# The setup program first: the package refuses.
run "$setup" /AllUsers /S
expect_success "all-users setup"
watch_windows
msiexec_expect "package over the setup program" "$failed_1603" /i "$msi_w" /qn
no_new_windows "the package refusing"
run reg query "$uninstall_key\\$old_code"
expect_eq "package over the setup program: the package's entry" 1 "$rc"
run reg query "$setup_key" /v DisplayName
expect_eq "package over the setup program: the setup program's entry" 0 "$rc"
run "$all\\uninstall.exe" /S "_?=$all"
expect_success "all-users uninstall"

echo "msi: all checks passed in $(( $(date +%s) - t0 )) s"
