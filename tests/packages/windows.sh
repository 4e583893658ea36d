#!/bin/sh
# Installs the Windows packages of the windows preset's build under Wine, in a
# Wine prefix of their own made afresh, and checks what they leave behind:
#   1. the setup program, silent, without the desktop shortcut: the files, the
#      Start-menu shortcut, no desktop shortcut, the uninstall entry;
#   2. the installed kiv-desktop.exe: -version, and a -no-open start on a free
#      port (its page shows the default kiv home);
#   3. the setup program again, over that running install (an upgrade in
#      place), now with the desktop shortcut; the service keeps answering;
#   4. -stop of the installed pair: the service goes, and the launcher reports
#      the end it did not cause in a message box, which is dismissed;
#   5. the uninstaller, as the uninstall entry names it: everything installed
#      goes, the kiv home stays;
#   6. the portable zip, unpacked: started, its home is "data" beside it.
# First the folder's SHA256SUMS must match its packages. Given a CA file (the
# certificate the packages were signed with), every installed program, the
# uninstaller included, and every program in the zip must carry an
# Authenticode signature that verifies against it.
#   tests/packages/windows.sh [PACKAGES [CA_FILE]]
#     PACKAGES: the packages folder (default build/windows/packages)
# Builds nothing: run after `cmake --build --preset windows`. Exits non-zero
# with a message on the first failure.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
fail_prefix='packages: FAILED: '
. scripts/lib.sh
. scripts/packages.sh
ensure_packages "$WINDOWS_PACKAGES" "$WINPKG_PACKAGES"

build=$repo/build/windows
# The packages carry the version record of kiv-desktop.exe; the program
# prints its own version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
record=$(sed -n 's/^KIV_VERSION_RECORD:INTERNAL=//p' "$build/CMakeCache.txt")
packages=${1:-$build/packages}
ca_file=${2:-}
setup=$packages/kiv-desktop-setup-$record.exe
zip=$packages/kiv-desktop-$record-portable.zip
stage=$packages/stage
shortcut_info=$build/bin/shortcut_info.exe
for f in "$setup" "$zip" "$shortcut_info"; do
  [ -f "$f" ] || { echo "packages: $f is missing; build the windows preset first" >&2; exit 1; }
done

# A prefix of its own, so the tests' prefix never sees an install, and no
# start-menu entries for the Linux desktop (winemenubuilder).
export WINEPREFIX="$build/wine-prefix-packages"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
. scripts/wine-env.sh
# The default kiv home and the portable one are what is checked.
unset KIV_HOME

work=$(mktemp -d)
display_pid=
server_started=
stray=
cleanup() {
  for p in $stray; do kill -9 "$p" 2>/dev/null || true; done
  [ -z "$server_started" ] || "$WINESERVER" -k 2>/dev/null || true
  [ -z "$display_pid" ] || kill "$display_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# expect_text what expected actual-file: the file holds exactly the text.
expect_text() {
  printf '%s' "$2" >"$work/expected"
  cmp -s "$work/expected" "$3" || {
    echo "--- expected $1" >&2; cat "$work/expected" >&2
    echo "--- got" >&2; cat "$3" >&2
    fail "$1"
  }
}

expect_eq() { # what expected actual
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

# Ids of the processes whose command line holds all the given texts (Wine
# programs show their Windows command line).
processes_with() {
  for d in /proc/[0-9]*; do
    line=$( { tr '\0' ' ' <"$d/cmdline"; } 2>/dev/null) || continue
    ok=1
    for t in "$@"; do
      case $line in *"$t"*) ;; *) ok= ;; esac
    done
    [ -z "$ok" ] || echo "${d#/proc/}"
  done
}
none_with() { [ -z "$(processes_with "$@")" ]; }

# Runs a Windows program to its end (60 s at most) with its output in
# $work/out and $work/err; sets rc.
run() {
  rc=0
  timeout 60 "$WINE" "$@" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  [ "$rc" -ne 124 ] || fail "$* did not end within 60 s"
}

unix_path() { "$WINE" winepath -u "$1" 2>/dev/null | sed 's|/$||'; }
windows_path() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
env_value() { "$WINE" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

answers() { curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/api/health"; }
silent() { ! answers "$1"; }

# --- A fresh prefix --------------------------------------------------------
t0=$(date +%s)
display_up || { display_start; }
[ ! -d "$WINEPREFIX" ] || { "$WINESERVER" -k 2>/dev/null || true; "$WINESERVER" -w; }
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
setsid -w "$WINE" wineboot -i </dev/null >/dev/null 2>&1
"$WINESERVER" -w
# Wine links the user's Desktop, Documents and the like to the Unix home:
# shortcuts would land in the real home. Plain folders keep them in the prefix.
for d in "$WINEPREFIX"/drive_c/users/*/*; do
  [ ! -L "$d" ] || { rm "$d" && mkdir "$d"; }
done
server_started=1
wine_ready

profile=$(env_value USERPROFILE)
localappdata=$(env_value LOCALAPPDATA)
appdata=$(env_value APPDATA)
inst="$localappdata\\Programs\\Kiv"
profile_u=$(unix_path "$profile")
inst_u=$profile_u${inst#"$profile"}
# shellcheck disable=SC1003 # tr reads '\\' as one backslash
inst_u=$(printf '%s' "$inst_u" | tr '\\' /)
# shellcheck disable=SC1003 # tr reads '\\' as one backslash
startmenu_u=$(printf '%s' "$profile_u${appdata#"$profile"}\\Microsoft\\Windows\\Start Menu\\Programs\\Kiv.lnk" | tr '\\' /)
desktop_u=$profile_u/Desktop/Kiv.lnk
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kiv'
[ -d "$profile_u" ] || fail "no user folder at $profile_u"

# The user's data, which nothing may remove.
home_u=$profile_u/.kiv
mkdir -p "$home_u"
echo "notes" >"$home_u/keep.txt"

check_install() { # desktop shortcut (yes | no), files moved aside (text)
  (cd "$inst_u" && ls) >"$work/files"
  expect_text "installed files" "kiv-desktop.exe
$2kiv.exe
${2:+kiv.exe.old
}uninstall.exe
" "$work/files"
  for f in kiv-desktop.exe kiv.exe; do
    cmp -s "$stage/$f" "$inst_u/$f" || fail "installed $f differs from the build's"
  done
  lnk_text="target: $inst\\kiv-desktop.exe
arguments: 
directory: $inst
icon: $inst\\kiv-desktop.exe,0
"
  run "$shortcut_info" "$startmenu_u"
  expect_eq "Start-menu shortcut: exit code" 0 "$rc"
  expect_text "Start-menu shortcut" "$lnk_text" "$work/out"
  if [ "$1" = yes ]; then
    run "$shortcut_info" "$desktop_u"
    expect_eq "desktop shortcut: exit code" 0 "$rc"
    expect_text "desktop shortcut" "$lnk_text" "$work/out"
  else
    [ ! -e "$desktop_u" ] || fail "a desktop shortcut was made though /NODESKTOP was given"
  fi

  bytes=$(cat "$inst_u"/*.exe | wc -c)
  run reg query "$key"
  expect_eq "reg query: exit code" 0 "$rc"
  tr -d '\r' <"$work/out" >"$work/reg"
  expect_text "uninstall entry" "
HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kiv
    DisplayIcon    REG_SZ    $inst\\kiv-desktop.exe,0
    DisplayName    REG_SZ    Kiv
    DisplayVersion    REG_SZ    $record
    EstimatedSize    REG_DWORD    $(printf '0x%x' $((bytes / 1024)))
    InstallLocation    REG_SZ    $inst
    NoModify    REG_DWORD    0x1
    NoRepair    REG_DWORD    0x1
    Publisher    REG_SZ    The Kiv authors
    QuietUninstallString    REG_SZ    \"$inst\\uninstall.exe\" /S
    UninstallString    REG_SZ    \"$inst\\uninstall.exe\"

" "$work/reg"
}

# Starts kiv-desktop.exe -no-open on a port in the background and waits for
# its start line; sets launcher (the Wine process's id) and its output files.
start_launcher() { # exe port name
  "$WINE" "$1" -no-open -port "$2" >"$work/$3.out" 2>"$work/$3.err" </dev/null &
  launcher=$!
  stray="$stray $launcher"
  launcher_out=$work/$3.out
  started() { [ -s "$launcher_out" ] || process_ended "$launcher"; }
  wait_until 60 started || fail "$3: no start line (waited 60 s)"
  expect_text "$3: start line" "Kiv 已启动：http://127.0.0.1:$2
" "$work/$3.out"
  answers "$2" || fail "$3: nothing answers on port $2"
}

# The home the service's page names, as "<tr><th>KivHome</th><td>…</td></tr>".
expect_page_home() { # port home
  curl -s --max-time 5 "http://127.0.0.1:$1/" >"$work/page" || fail "GET / on port $1"
  grep -F "<th>KivHome</th>" "$work/page" >"$work/home" || true
  expect_text "KivHome on the page" "<tr><th>KivHome</th><td>$2</td></tr>
" "$work/home"
}

box_shown() { xdotool search --onlyvisible --name "$1" >"$work/box" 2>/dev/null; }

# -stop of the pair: exit 0 and its line, the service gone, then the launcher's
# alert about the end it did not cause, dismissed, and the launcher's exit 1.
stop_pair() { # exe port name
  run "$1" -stop -port "$2"
  expect_text "$3: -stop output" "已停止 Kiv 桌面服务
" "$work/out"
  expect_eq "$3: -stop exit code" 0 "$rc"
  silent "$2" || fail "$3: the service still answers after -stop"
  wait_until 10 none_with "kiv.exe" "--web-port $2" || fail "$3: the service process outlived -stop (waited 10 s)"
  wait_until 30 box_shown "Kiv 异常退出" || fail "$3: no alert after -stop (waited 30 s)"
  # The box has the keyboard focus (no window manager); Return is its OK.
  dismissed() {
    alive "$launcher" || return 0
    xdotool key Return 2>/dev/null || true
    sleep 0.4
    process_ended "$launcher"
  }
  wait_until 20 dismissed || fail "$3: the launcher did not end after its alert (waited 20 s)"
  code=0
  wait "$launcher" || code=$?
  expect_eq "$3: launcher exit code" 1 "$code"
  [ ! -s "$work/$3.err" ] || fail "$3: launcher wrote to standard error: $(cat "$work/$3.err")"
}

# Each program in the folder is signed, if a CA file was given.
check_signatures() { # what folder
  [ -n "$ca_file" ] || return 0
  for f in "$2"/*.exe; do
    osslsigncode verify -CAfile "$ca_file" -in "$f" >"$work/verify" 2>&1 ||
      fail "$1: $(basename "$f") carries no signature that verifies: $(cat "$work/verify")"
  done
}

(cd "$packages" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the packages in $packages"

# --- 1. First install, without the desktop shortcut ------------------------
run "$setup" /S /NODESKTOP
expect_eq "setup: exit code" 0 "$rc"
check_install no ""
check_signatures "installed" "$inst_u"

# --- 2. The installed launcher ---------------------------------------------
run "$inst\\kiv-desktop.exe" -version
expect_eq "-version: exit code" 0 "$rc"
expect_text "-version output" "kiv-desktop $version
" "$work/out"
port=$(free_port)
start_launcher "$inst\\kiv-desktop.exe" "$port" installed
expect_page_home "$port" "$profile\\.kiv"

# --- 3. Upgrade in place over the running pair ------------------------------
run "$setup" /S
expect_eq "upgrade: exit code" 0 "$rc"
alive "$launcher" || fail "the upgrade ended the running launcher"
answers "$port" || fail "the service stopped answering during the upgrade"
# Running programs cannot be deleted, only renamed: the old pair was moved
# aside (<name>.old), keeps running, and goes with the next install or the
# uninstaller.
check_install yes "kiv-desktop.exe.old
"

# --- 4. Stop the installed pair ---------------------------------------------
stop_pair "$inst\\kiv-desktop.exe" "$port" installed

# --- 5. Uninstall as Apps & Features would ----------------------------------
uninstall=$(sed -n 's/^    QuietUninstallString    REG_SZ    //p' "$work/reg")
expect_eq "quiet uninstall command" "\"$inst\\uninstall.exe\" /S" "$uninstall"
# The uninstaller copies itself to the temporary folder, starts the copy with
# _?=<install folder> and returns at once: the copy is what is waited for.
run "$inst\\uninstall.exe" /S
expect_eq "uninstaller: exit code" 0 "$rc"
wait_until 60 none_with "Un.exe" "_?=$inst" || fail "the uninstaller's copy did not end (waited 60 s)"
[ ! -e "$inst_u" ] || fail "the install folder is still there: $(ls -A "$inst_u")"
[ ! -e "$startmenu_u" ] || fail "the Start-menu shortcut is still there"
[ ! -e "$desktop_u" ] || fail "the desktop shortcut is still there"
run reg query "$key"
expect_eq "reg query after uninstall: exit code" 1 "$rc"
expect_text "the kept kiv home" "notes
" "$home_u/keep.txt"
[ -d "$home_u/workspace" ] || fail "the kiv home lost the service's workspace"

# --- 6. The portable zip ------------------------------------------------------
unzip -Z1 "$zip" | sort >"$work/zip-list"
expect_text "zip contents" "kiv-desktop.exe
kiv.exe
portable
" "$work/zip-list"
unpacked="$work/Kiv portable"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
check_signatures "portable" "$unpacked"
unpacked_w=$(windows_path "$unpacked")
port=$(free_port)
start_launcher "$unpacked_w\\kiv-desktop.exe" "$port" portable
expect_page_home "$port" "$unpacked_w\\data"
stop_pair "$unpacked_w\\kiv-desktop.exe" "$port" portable
[ -d "$unpacked/data/workspace" ] || fail "no workspace in the portable data folder"

echo "packages: all checks passed in $(( $(date +%s) - t0 )) s" \
  "(setup $(wc -c <"$setup") bytes, zip $(wc -c <"$zip") bytes)"
