#!/bin/sh
# The setup program's all-users install under Wine, beside a per-user one, in
# a Wine prefix of its own made afresh (Wine runs every program with an
# administrator's rights, so the all-users runs are elevated ones):
#   1. /AllUsers /S: the files in Program Files, the all-users Start-menu and
#      desktop shortcuts, the HKLM uninstall entry (as the winget manifests
#      describe it), and nothing of the user's own: no HKCU entry, no
#      shortcut in the user's folders; a per-user install into its folder
#      (/D=) is refused (exit code 2, nothing changed);
#   2. /CurrentUser /S beside it: the per-user install as ever (HKCU, as its
#      winget manifest describes it), the all-users one unchanged; an
#      all-users install into its folder is refused likewise;
#   3. both launchers started: the all-users one keeps its PID file and its
#      home in the user's folders and writes nothing into its own;
#   4. an all-users upgrade with /AUTOSTART over both running: the
#      all-users Kiv is ended (and not started again), the per-user Kiv runs
#      on, the Startup shortcut is the all-users one;
#   5. a per-user upgrade: the per-user Kiv comes back, the all-users Kiv
#      runs on;
#   6. the all-users uninstall by its quiet uninstall command with its Kiv
#      running: nothing of it is left, the per-user install and its Kiv are
#      untouched;
#   7. the interactive setup program driven with the keyboard: the scope page
#      preselects the user's own install, "Install for anyone using this
#      computer" is chosen with its access key, and the install is the
#      all-users one; then both uninstalls, which leave nothing.
# No silent run shows a window on the display.
#   tests/packages/windows-allusers.sh [PACKAGES]
#     PACKAGES: the packages folder (default build/windows/packages)
# Builds nothing: run after `cmake --build --preset windows`. Exits non-zero
# with a message on the first failure.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
fail_prefix='all-users: FAILED: '
. scripts/lib.sh
. scripts/packages.sh
ensure_packages "$WINDOWS_PACKAGES" "$WINPKG_PACKAGES"

build=$repo/build/windows
record=$(sed -n 's/^KIV_VERSION_RECORD:INTERNAL=//p' "$build/CMakeCache.txt")
packages=${1:-$build/packages}
setup=$packages/kiv-desktop-setup-$record.exe
stage=$packages/stage
shortcut_info=$build/bin/shortcut_info.exe
file_tool=$build/bin/file_tool.exe
for f in "$setup" "$shortcut_info" "$file_tool" "$packages/winget"; do
  [ -e "$f" ] || { echo "all-users: $f is missing; build the windows preset first" >&2; exit 1; }
done

export WINEPREFIX="$build/wine-prefix-allusers"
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

t0=$(date +%s)
fresh_prefix

profile=$(env_value USERPROFILE)
localappdata=$(env_value LOCALAPPDATA)
appdata=$(env_value APPDATA)
programdata=$(env_value ProgramData)
public=$(env_value PUBLIC)
all="$(env_value ProgramFiles)\\Kiv"
own="$localappdata\\Programs\\Kiv"
hklm='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kiv'
hkcu='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kiv'
common_menu="$programdata\\Microsoft\\Windows\\Start Menu\\Programs"
user_menu="$appdata\\Microsoft\\Windows\\Start Menu\\Programs"
u() { unix_path "$1"; }
all_u=$(u "$all")
[ -n "$all_u" ] || fail "no Unix path for $all"
own_u=$(u "$own")
home_u=$(u "$profile")/.kiv
mkdir -p "$home_u"
echo "notes" >"$home_u/keep.txt"

# The shortcut at the path runs the launcher of the folder with the arguments.
expect_shortcut() { # what path folder arguments
  run "$shortcut_info" "$2"
  expect_eq "$1: exit code" 0 "$rc"
  expect_text "$1" "target: $3\\kiv-desktop.exe
arguments: $4
directory: $3
icon: $3\\kiv-desktop.exe,0
" "$work/out"
}

expect_files() { # what folder-u
  (cd "$2" && ls) >"$work/files"
  expect_text "$1: files" "kiv-desktop.exe
kiv.exe
uninstall.exe
" "$work/files"
  for f in kiv-desktop.exe kiv.exe; do
    cmp -s "$stage/$f" "$2/$f" || fail "$1: $f differs from the build's"
  done
}

# The uninstall entry of the key, as reg query shows it; sets entry to the
# text (without the key's line).
expect_entry() { # what key hive-name folder autostart
  bytes=$(cat "$(u "$4")"/*.exe | wc -c)
  run reg query "$2"
  expect_eq "$1: reg query: exit code" 0 "$rc"
  tr -d '\r' <"$work/out" >"$work/reg"
  expect_text "$1: uninstall entry" "
$3\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kiv
    Autostart    REG_DWORD    $5
    DisplayIcon    REG_SZ    $4\\kiv-desktop.exe,0
    DisplayName    REG_SZ    Kiv
    DisplayVersion    REG_SZ    $record
    EstimatedSize    REG_DWORD    $(printf '0x%x' $((bytes / 1024)))
    InstallLocation    REG_SZ    $4
    NoModify    REG_DWORD    0x1
    NoRepair    REG_DWORD    0x1
    Publisher    REG_SZ    The Kiv authors
    QuietUninstallString    REG_SZ    \"$4\\uninstall.exe\" /S _?=$4
    UninstallString    REG_SZ    \"$4\\uninstall.exe\"

" "$work/reg"
}

expect_no_entry() { # what key
  run reg query "$2"
  expect_eq "$1: reg query $2: exit code" 1 "$rc"
}

# What winget's manifests say of the scope's uninstall entry matches the
# registry's.
expect_winget_entry() { # what key scope
  rm -f "$work/entry.reg"
  run reg export "$2" "$(windows_path "$work")\\entry.reg"
  expect_eq "$1: reg export: exit code" 0 "$rc"
  /usr/bin/python3 tests/packages/winget.py entries "$packages/winget" "$3" "$work/entry.reg" >"$work/winget.out" 2>&1 ||
    fail "$1: the winget manifests do not match the registry: $(cat "$work/winget.out")"
}

expect_all_install() { # what autostart (yes | no)
  expect_files "$1" "$all_u"
  expect_shortcut "$1: all users' Start-menu shortcut" "$common_menu\\Kiv.lnk" "$all" ""
  expect_shortcut "$1: all users' desktop shortcut" "$public\\Desktop\\Kiv.lnk" "$all" ""
  if [ "$2" = yes ]; then
    expect_shortcut "$1: all users' Startup shortcut" "$common_menu\\StartUp\\Kiv.lnk" "$all" "-no-open"
    expect_entry "$1" "$hklm" HKEY_LOCAL_MACHINE "$all" 0x1
  else
    [ ! -e "$(u "$common_menu\\StartUp")/Kiv.lnk" ] || fail "$1: an all-users Startup shortcut though none was asked for"
    expect_entry "$1" "$hklm" HKEY_LOCAL_MACHINE "$all" 0x0
  fi
}

expect_own_install() { # what
  expect_files "$1" "$own_u"
  expect_shortcut "$1: the user's Start-menu shortcut" "$user_menu\\Kiv.lnk" "$own" ""
  expect_entry "$1" "$hkcu" HKEY_CURRENT_USER "$own" 0x0
}

# The launcher $1 (a process id) still runs and its service answers.
expect_running() { # what pid port
  alive "$2" || fail "$1: the launcher ended"
  answers "$3" || fail "$1: its service stopped answering on port $3"
}

# Nothing of the all-users install is left.
expect_all_removed() { # what
  # The uninstaller's own process may take a moment to be gone after its
  # exit code is in.
  wait_until 20 none_with "$all\\" ||
    fail "$1: a program of the all-users install still runs (waited 20 s): $(processes_with "$all\\")"
  all_gone() { [ ! -e "$all_u" ]; }
  wait_until 30 all_gone || fail "$1: the all-users folder is still there (waited 30 s): $(ls -A "$all_u")"
  for f in "$common_menu\\Kiv.lnk" "$public\\Desktop\\Kiv.lnk" "$common_menu\\StartUp\\Kiv.lnk"; do
    [ ! -e "$(u "$f")" ] || fail "$1: $f is still there"
  done
  expect_no_entry "$1" "$hklm"
  expect_text "$1: the kept kiv home" "notes
" "$home_u/keep.txt"
}

# --- 1. All users, silent ---------------------------------------------------
watch_windows
run "$setup" /AllUsers /S
no_new_windows "silent all-users install"
expect_success "all-users install"
expect_all_install "all-users install" no
expect_no_entry "all-users install" "$hkcu"
for f in "$user_menu\\Kiv.lnk" "$profile\\Desktop\\Kiv.lnk" "$user_menu\\Startup\\Kiv.lnk"; do
  [ ! -e "$(u "$f")" ] || fail "all-users install: a shortcut in the user's folders: $f"
done
[ ! -e "$own_u" ] || fail "all-users install: something in the user's install folder"
expect_winget_entry "all-users install" "$hklm" machine
# A per-user install into the all-users folder would give that folder two
# uninstall entries: refused, nothing changed. /D= takes no quotes, so the
# folder is named by its short form, which has no space.
run "$file_tool" short "$all"
expect_eq "file_tool short: exit code" 0 "$rc"
all_short=$(tr -d '\r\n' <"$work/out")
run "$setup" /CurrentUser /S "/D=$all_short"
expect_eq "per-user install into the all-users folder: exit code" 2 "$rc"
expect_text "per-user install into the all-users folder: standard error" \
  "Kiv is installed in $all for all users. Uninstall it first, or choose another folder. No file was changed.
" "$work/err"
expect_no_entry "per-user install into the all-users folder" "$hkcu"
expect_all_install "per-user install into the all-users folder" no

# --- 2. The current user's own, silent, beside it ---------------------------
watch_windows
run "$setup" /CurrentUser /S
no_new_windows "silent per-user install"
expect_success "per-user install"
expect_own_install "per-user install"
expect_all_install "per-user install beside it" no
expect_winget_entry "per-user install" "$hkcu" user
# And the other way round.
run "$setup" /AllUsers /S "/D=$own"
expect_eq "all-users install into the per-user folder: exit code" 2 "$rc"
expect_text "all-users install into the per-user folder: standard error" \
  "Kiv is installed in $own for the current user only. Uninstall it first, or choose another folder. No file was changed.
" "$work/err"
expect_own_install "all-users install into the per-user folder"
expect_winget_entry "all-users install into the per-user folder" "$hklm" machine

# --- 3. Both launchers --------------------------------------------------------
own_port=$(free_port)
start_launcher "$own\\kiv-desktop.exe" "$own_port" own
own_launcher=$launcher
all_port=$(free_port)
start_launcher "$all\\kiv-desktop.exe" "$all_port" all
all_launcher=$launcher
expect_page_home "$all_port" "$profile\\.kiv"
[ -s "$(u "$localappdata")/kiv/desktop.pid" ] || fail "no PID file in the user's $localappdata\\kiv"
expect_files "the all-users launcher running" "$all_u"

# --- 4. An all-users upgrade over both ----------------------------------------
watch_windows
run "$setup" /AllUsers /S /AUTOSTART
no_new_windows "silent all-users upgrade"
expect_success "all-users upgrade"
wait_until 20 process_ended "$all_launcher" || fail "all-users upgrade: the all-users launcher still runs"
wait_until 10 none_with "kiv.exe" "--web-port $all_port" || fail "all-users upgrade: the all-users service outlived its launcher"
# It is not brought back: an elevated run would start it elevated.
none_with "$all\\kiv-desktop.exe" || fail "all-users upgrade: a launcher of the all-users install runs"
expect_running "all-users upgrade: the per-user Kiv" "$own_launcher" "$own_port"
expect_all_install "all-users upgrade" yes
[ ! -e "$(u "$user_menu\\Startup")/Kiv.lnk" ] || fail "all-users upgrade: a Startup shortcut in the user's folder"
expect_own_install "all-users upgrade"

# --- 5. A per-user upgrade beside the running all-users Kiv -----------------
all_port=$(free_port)
start_launcher "$all\\kiv-desktop.exe" "$all_port" all-again
all_launcher=$launcher
watch_windows
run "$setup" /S
expect_success "per-user upgrade"
wait_until 20 process_ended "$own_launcher" || fail "per-user upgrade: the old per-user launcher still runs"
relaunched() { [ -n "$(processes_with "$own\\kiv-desktop.exe")" ] && answers "$own_port"; }
wait_until 60 relaunched || fail "per-user upgrade: the per-user Kiv did not come back on port $own_port (waited 60 s)"
no_new_windows "silent per-user upgrade"
stray="$stray $(processes_with "$own\\kiv-desktop.exe")"
expect_running "per-user upgrade: the all-users Kiv" "$all_launcher" "$all_port"
expect_own_install "per-user upgrade"
expect_all_install "per-user upgrade" yes

# --- 6. The all-users uninstall, by its quiet uninstall command --------------
run reg query "$hklm" /v QuietUninstallString
quiet=$(tr -d '\r' <"$work/out" | sed -n 's/^    QuietUninstallString    REG_SZ    //p')
expect_eq "all-users quiet uninstall command" "\"$all\\uninstall.exe\" /S _?=$all" "$quiet"
watch_windows
run "$all\\uninstall.exe" /S "_?=$all"
expect_success "all-users uninstall"
wait_until 20 process_ended "$all_launcher" || fail "all-users uninstall: the all-users launcher still runs"
wait_until 10 none_with "kiv.exe" "--web-port $all_port" || fail "all-users uninstall: the all-users service outlived its launcher"
expect_all_removed "all-users uninstall"
no_new_windows "silent all-users uninstall"
own_launchers=$(processes_with "$own\\kiv-desktop.exe")
if [ -z "$own_launchers" ] || ! answers "$own_port"; then
  fail "all-users uninstall: the per-user Kiv stopped"
fi
expect_own_install "all-users uninstall"

# --- 7. Interactive: the scope page, with the keyboard ------------------------
# The page preselects the user's own install; Alt+A chooses "Install for
# anyone using this computer". Next (Alt+N) and Install (Alt+I) lead to the
# finish page, which offers no "Start Kiv" (it would run elevated) and is
# closed with Return, its default button.
"$WINE" "$setup" >"$work/setup.out" 2>&1 </dev/null &
setup_pid=$!
stray="$stray $setup_pid"
installed_for_all() {
  [ -e "$all_u/uninstall.exe" ] && "$WINE" reg query "$hklm" /v InstallLocation >/dev/null 2>&1
}
advance() {
  installed_for_all && return 0
  process_ended "$setup_pid" && return 0
  xdotool key alt+a alt+n alt+i 2>/dev/null || true
  sleep 0.5
  installed_for_all
}
wait_until 90 advance || fail "interactive all-users install: nothing installed for all users (waited 90 s)"
finished() {
  process_ended "$setup_pid" && return 0
  xdotool key Return 2>/dev/null || true
  sleep 0.5
  process_ended "$setup_pid"
}
wait_until 60 finished || fail "interactive all-users install: the setup program did not end (waited 60 s)"
rc=0
wait "$setup_pid" || rc=$?
expect_eq "interactive all-users install: exit code" 0 "$rc"
expect_all_install "interactive all-users install" no
none_with "$all\\kiv-desktop.exe" || fail "interactive all-users install: the finish page started Kiv"
expect_own_install "interactive all-users install"

watch_windows
run "$all\\uninstall.exe" /S "_?=$all"
expect_success "second all-users uninstall"
expect_all_removed "second all-users uninstall"
run "$own\\uninstall.exe" /S "_?=$own"
expect_success "per-user uninstall"
wait_until 20 none_with "$own\\" || fail "per-user uninstall: a program of the install still runs"
own_gone() { [ ! -e "$own_u" ]; }
wait_until 30 own_gone || fail "per-user uninstall: the install folder is still there (waited 30 s)"
no_new_windows "silent uninstalls"
expect_no_entry "per-user uninstall" "$hkcu"
expect_text "the kept kiv home" "notes
" "$home_u/keep.txt"

echo "all-users: all checks passed in $(( $(date +%s) - t0 )) s"
