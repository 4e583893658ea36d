#!/bin/sh
# Installs the Windows packages of the windows preset's build under Wine, in a
# Wine prefix of their own made afresh, and checks what they leave behind:
#   1. the setup program, silent, without the desktop shortcut: the files, the
#      Start-menu shortcut, no desktop or Startup shortcut, the uninstall
#      entry;
#   2. the installed kiv-desktop.exe: -version, and a start with -no-open, a
#      free port and a relative workspace, from a folder of its own (its page
#      shows the default kiv home); beside it a second copy, the portable zip
#      unpacked elsewhere, which nothing below may touch or start;
#   3. the setup program again, silent with /AUTOSTART, over the running
#      install: the running pair is ended, the new files are in place with
#      nothing of the old left, the Startup shortcut runs -no-open, and the
#      launcher is started again from the new files, with -no-open first and
#      its own arguments after it, in its own working directory, so that its
#      service serves the same port from the same workspace;
#   4. the setup program again without /AUTOSTART, over the installed
#      launcher started through its short (8.3) name and with a KIV_HOME of
#      its own, whose image path is then not the long one: it is ended all
#      the same, started again by its long name with its own environment
#      (its service serves that home), and the Startup shortcut stays; then
#      interactively, over a
#      launcher with its own options: it comes back the same way, once (the
#      finish page starts no second one); then interactively, cancelled at
#      its question about the running Kiv: exit code 1, Kiv still runs,
#      nothing changed, nothing more started;
#   4b. the setup program again, silent, while a program that is not Kiv
#      holds the install's kiv.exe for 4 s and no Kiv runs: it waits for the
#      file, exit code 0;
#   5. the quiet uninstall command of the uninstall entry, while a program
#      that is not Kiv holds the install's kiv-desktop.exe and the install's
#      service runs by itself: exit code 2, the reason on standard error,
#      nothing removed, and the service still runs (nothing is ended when the
#      run is refused);
#   6. the same with the launcher running, started through its short name:
#      exit code 0, no process, file, shortcut or entry left, the kiv home
#      kept; then a new install and a plain "uninstall.exe /S" with Kiv
#      running, which returns at once, leave nothing either (the new install
#      removes the copy the uninstall left in the temporary folder);
#   7. the second copy, still running: its home is "data" beside it, and
#      -stop ends it (its launcher reports that end in a message box, which
#      is dismissed).
# No silent run of the setup program or the uninstaller shows a window on the
# display. First the folder's SHA256SUMS must match its packages. Given a CA file (the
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
file_tool=$build/bin/file_tool.exe
for f in "$setup" "$zip" "$shortcut_info" "$file_tool"; do
  [ -f "$f" ] || { echo "packages: $f is missing; build the windows preset first" >&2; exit 1; }
done

# A prefix of its own, so the tests' prefix never sees an install, and no
# start-menu entries for the Linux desktop (winemenubuilder).
export WINEPREFIX="$build/wine-prefix-packages"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
. scripts/wine-env.sh
. tests/packages/windows_lib.sh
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

# --- A fresh prefix --------------------------------------------------------
t0=$(date +%s)
fresh_prefix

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
startup_u=${startmenu_u%/Kiv.lnk}/Startup/Kiv.lnk
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kiv'
[ -d "$profile_u" ] || fail "no user folder at $profile_u"

# The user's data, which nothing may remove.
home_u=$profile_u/.kiv
mkdir -p "$home_u"
echo "notes" >"$home_u/keep.txt"

check_install() { # desktop shortcut (yes | no), start at sign-in (yes | no)
  (cd "$inst_u" && ls) >"$work/files"
  expect_text "installed files" "kiv-desktop.exe
kiv.exe
uninstall.exe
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
  if [ "$2" = yes ]; then
    run "$shortcut_info" "$startup_u"
    expect_eq "Startup shortcut: exit code" 0 "$rc"
    expect_text "Startup shortcut" "target: $inst\\kiv-desktop.exe
arguments: -no-open
directory: $inst
icon: $inst\\kiv-desktop.exe,0
" "$work/out"
    autostart=0x1
  else
    [ ! -e "$startup_u" ] || fail "a Startup shortcut was made though start at sign-in was not chosen"
    autostart=0x0
  fi

  bytes=$(cat "$inst_u"/*.exe | wc -c)
  run reg query "$key"
  expect_eq "reg query: exit code" 0 "$rc"
  tr -d '\r' <"$work/out" >"$work/reg"
  expect_text "uninstall entry" "
HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kiv
    Autostart    REG_DWORD    $autostart
    DisplayIcon    REG_SZ    $inst\\kiv-desktop.exe,0
    DisplayName    REG_SZ    Kiv
    DisplayVersion    REG_SZ    $record
    EstimatedSize    REG_DWORD    $(printf '0x%x' $((bytes / 1024)))
    InstallLocation    REG_SZ    $inst
    NoModify    REG_DWORD    0x1
    NoRepair    REG_DWORD    0x1
    Publisher    REG_SZ    The Kiv authors
    QuietUninstallString    REG_SZ    \"$inst\\uninstall.exe\" /S _?=$inst
    UninstallString    REG_SZ    \"$inst\\uninstall.exe\"

" "$work/reg"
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

# Nothing of the install is left: no program of it running, no file, no
# shortcut, no uninstall entry; the kiv home is kept.
check_removed() { # what
  none_with "$inst\\" || fail "$1: a program of the install still runs:
$(for p in $(processes_with "$inst\\"); do echo "$p: $(command_line "$p")"; done)"
  [ ! -e "$inst_u" ] || fail "$1: the install folder is still there: $(ls -A "$inst_u")"
  for f in "$startmenu_u" "$desktop_u" "$startup_u"; do
    [ ! -e "$f" ] || fail "$1: $f is still there"
  done
  run reg query "$key"
  expect_eq "$1: reg query after uninstall: exit code" 1 "$rc"
  expect_text "$1: the kept kiv home" "notes
" "$home_u/keep.txt"
  [ -d "$home_u/workspace" ] || fail "$1: the kiv home lost the service's workspace"
}

# The installed launcher was ended from outside, and its service went with
# it. (How a terminated Windows program ends shows in the Wine process's exit
# status in no fixed way, so that is not checked.)
check_ended() { # what port
  wait_until 20 process_ended "$launcher" || fail "$1: the installed launcher still runs"
  wait "$launcher" || true
  wait_until 10 none_with "kiv.exe" "--web-port $2" || fail "$1: the installed service outlived its launcher"
  silent "$2" || fail "$1: the service still answers on port $2"
}

# The second copy runs on, untouched.
check_second() { # what
  alive "$second" || fail "$1: the second copy's launcher ended"
  answers "$second_port" || fail "$1: the second copy's service stopped answering"
  expect_eq "$1: launchers of the second copy running" "$second_launchers" \
    "$(processes_with "$unpacked_w\\kiv-desktop.exe")"
}

# Wine makes up a short (8.3) name for each long one, as Windows does on a
# volume that keeps them: FindFirstFileW and GetShortPathNameW give it, and a
# path through it opens the same file. Sets short to the installed launcher's.
find_short_name() {
  run "$file_tool" short "$inst\\kiv-desktop.exe"
  expect_eq "short name: exit code" 0 "$rc"
  short=$(tr -d '\r\n' <"$work/out")
  [ "$short" != "$inst\\kiv-desktop.exe" ] || fail "the installed launcher has no short name"
  case ${short##*\\} in
    *~*) ;;
    *) fail "not a short name: $short" ;;
  esac
}

# Starts the installed launcher through its short name, and makes sure that
# is what Windows names its image: a program that compares image paths as
# text does not see it as the installed kiv-desktop.exe.
start_short() { # port name
  find_short_name
  start_launcher "$short" "$1" "$2"
  run "$file_tool" images
  expect_eq "$2: process images: exit code" 0 "$rc"
  tr -d '\r' <"$work/out" >"$work/images"
  grep -Fqx "$short" "$work/images" || fail "$2: no process runs $short: $(cat "$work/images")"
  ! grep -Fqix "$inst\\kiv-desktop.exe" "$work/images" ||
    fail "$2: a process runs $inst\\kiv-desktop.exe by its long name"
}

# Starts the installed launcher with -no-open, -port and the given arguments,
# in the folder given (made here), and waits for its start line (started,
# defined with start_launcher, which step 2 runs first), as
# start_launcher does.
start_in() { # folder port name [argument...]
  _dir=$1 _port=$2 _name=$3
  shift 3
  mkdir -p "$_dir"
  (cd "$_dir" && exec "$WINE" "$inst\\kiv-desktop.exe" -no-open -port "$_port" "$@" \
    >"$work/$_name.out" 2>"$work/$_name.err" </dev/null) &
  launcher=$!
  stray="$stray $launcher"
  launcher_out=$work/$_name.out
  wait_until 60 started || fail "$_name: no start line (waited 60 s)"
  expect_text "$_name: start line" "Kiv 已启动：http://127.0.0.1:$_port
" "$work/$_name.out"
  answers "$_port" || fail "$_name: nothing answers on port $_port"
}

# The command line of a process as Wine shows it, its arguments joined by
# spaces (Wine pads it with NULs at the end).
command_line() { tr '\0' ' ' <"/proc/$1/cmdline" | sed 's/ *$//'; }

# Before an upgrade over the launcher $launcher serving the port: notes its
# service, which the upgrade must end.
note_service() { # port
  old_service=$(processes_with "kiv.exe" "--web-port $1")
  [ -n "$old_service" ] || fail "no service serves port $1 before the upgrade"
}

# After an upgrade: the old launcher and its service ended, and exactly one
# launcher of the install runs, a new process started from the new files
# with -no-open first and the old one's arguments after it; its service
# answers on the same port and works in the workspace the old one had.
# Sets relaunched to its process id.
check_restarted() { # what port arguments working-directory
  wait_until 20 process_ended "$launcher" || fail "$1: the old launcher still runs"
  wait "$launcher" || true
  for p in $old_service; do
    wait_until 10 process_ended "$p" || fail "$1: the old service outlived its launcher"
  done
  relaunched_one() { [ "$(processes_with "$inst\\kiv-desktop.exe" | wc -l)" -ge 1 ]; }
  wait_until 30 relaunched_one || fail "$1: no launcher of the install runs after the upgrade (waited 30 s)"
  relaunched=$(processes_with "$inst\\kiv-desktop.exe")
  stray="$stray $relaunched"
  [ "$(echo "$relaunched" | wc -l)" -eq 1 ] || fail "$1: more than one launcher of the install runs:
$(for p in $relaunched; do command_line "$p"; done)"
  expect_eq "$1: the new launcher's command line" "$inst\\kiv-desktop.exe -no-open $3" \
    "$(command_line "$relaunched")"
  wait_until 60 answers "$2" || fail "$1: nothing answers on port $2 after the upgrade (waited 60 s)"
  curl -s --max-time 5 "http://127.0.0.1:$2/" >"$work/page" || fail "$1: GET / on port $2"
  grep -F "<th>Working directory</th>" "$work/page" >"$work/workdir" || true
  expect_text "$1: the new service's working directory" "<tr><th>Working directory</th><td>$4</td></tr>
" "$work/workdir"
}

# Ends the launcher check_restarted found as a hard kill would, and its
# service with it.
end_relaunched() { # what port
  kill -9 "$relaunched"
  wait_until 20 process_ended "$relaunched" || fail "$1: the started launcher did not end"
  wait_until 10 none_with "kiv.exe" "--web-port $2" || fail "$1: the started service outlived its launcher"
}

# --- 1. First install, without the desktop shortcut ------------------------
watch_windows
run "$setup" /S /NODESKTOP
no_new_windows "silent install"
expect_eq "setup: exit code" 0 "$rc"
check_install no no
check_signatures "installed" "$inst_u"

# --- 2. The installed launcher, and a second copy elsewhere -----------------
run "$inst\\kiv-desktop.exe" -version
expect_eq "-version: exit code" 0 "$rc"
expect_text "-version output" "kiv-desktop $version
" "$work/out"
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
second_port=$(free_port)
start_launcher "$unpacked_w\\kiv-desktop.exe" "$second_port" portable
second=$launcher
second_launchers=$(processes_with "$unpacked_w\\kiv-desktop.exe")
[ -n "$second_launchers" ] || fail "no process shows the second copy's launcher"

# Started from a folder of its own, with a workspace relative to it: the
# service works in that folder's "my ws", which only a launcher started in
# the same folder with the same arguments finds again.
port=$(free_port)
started_in="$work/started here"
start_in "$started_in" "$port" installed -workspace "my ws"
expect_page_home "$port" "$profile\\.kiv"
workspace_w="$(windows_path "$started_in")\\my ws"

# --- 3. Upgrade over the running install, with start at sign-in ------------
# Silent, as a deployment tool runs it: Kiv comes back by itself.
note_service "$port"
watch_windows
run "$setup" /S /AUTOSTART
expect_success "upgrade"
check_restarted "upgrade" "$port" "-no-open -port $port -workspace my ws" "$workspace_w"
no_new_windows "silent upgrade"
check_install yes yes
check_second "upgrade"
end_relaunched "upgrade" "$port"

# --- 4. Upgrade without the option, Kiv started by its short name ----------
# The launcher's image path is its 8.3 one: it is ended all the same (and its
# service with it), and start at sign-in stays. It runs with a kiv home of its
# own, which the setup program's environment does not name: it comes back
# serving that home.
port=$(free_port)
own_home="$work/own home"
mkdir -p "$own_home"
own_home_w=$(windows_path "$own_home")
export KIV_HOME="$own_home_w"
start_short "$port" short-name
unset KIV_HOME
expect_page_home "$port" "$own_home_w"
note_service "$port"
watch_windows
run "$setup" /S
no_new_windows "silent upgrade over the short name"
expect_success "upgrade over the short name"
none_with "$short" || fail "upgrade over the short name: still running: $(processes_with "$short")"
check_restarted "upgrade over the short name" "$port" "-no-open -port $port" "$own_home_w\\workspace"
expect_page_home "$port" "$own_home_w"
check_install yes yes
check_second "upgrade over the short name"
end_relaunched "upgrade over the short name" "$port"

# Interactive, over a launcher with its own options, from another folder: the
# question is answered OK, the setup program runs to its finish page, which
# is closed with Return (its default button, Finish).
port=$(free_port)
started_in="$work/another folder"
start_in "$started_in" "$port" before-interactive -workspace "my ws" -host 127.0.0.1
note_service "$port"
"$WINE" "$setup" >"$work/setup.out" 2>&1 </dev/null &
setup_pid=$!
stray="$stray $setup_pid"
asked() { [ "$(xdotool search --onlyvisible --name '^Kiv Setup ?$' 2>/dev/null | wc -l)" -ge 2 ]; }
advance() {
  asked && return 0
  xdotool key alt+n alt+i 2>/dev/null || true
  sleep 0.5
  asked
}
wait_until 60 advance || fail "interactive upgrade: no question about the running Kiv (waited 60 s)"
finished() {
  process_ended "$setup_pid" && return 0
  xdotool key Return 2>/dev/null || true
  sleep 0.5
  process_ended "$setup_pid"
}
wait_until 90 finished || fail "interactive upgrade: the setup program did not end (waited 90 s)"
rc=0
wait "$setup_pid" || rc=$?
expect_eq "interactive upgrade: exit code" 0 "$rc"
check_restarted "interactive upgrade" "$port" "-no-open -port $port -workspace my ws -host 127.0.0.1" \
  "$(windows_path "$started_in")\\my ws"
check_install yes yes
check_second "interactive upgrade"
end_relaunched "interactive upgrade" "$port"

# Interactive, with Kiv running, cancelled at the question. The setup
# program's window and its question carry the same title (the window's with a
# space after it). The access keys of
# Next and Install do nothing in the question, so they are pressed until it
# shows; Escape is its Cancel.
port=$(free_port)
start_launcher "$inst\\kiv-desktop.exe" "$port" before-cancel
cancel_launchers=$(processes_with "$inst\\kiv-desktop.exe")
"$WINE" "$setup" >"$work/setup.out" 2>&1 </dev/null &
setup_pid=$!
stray="$stray $setup_pid"
wait_until 60 advance || fail "interactive upgrade: no question about the running Kiv (waited 60 s)"
xdotool key Escape
wait_until 20 process_ended "$setup_pid" || fail "interactive upgrade: the setup program did not end after Cancel"
rc=0
wait "$setup_pid" || rc=$?
expect_eq "cancelled upgrade: exit code" 1 "$rc"
alive "$launcher" || fail "cancelled upgrade: the launcher was ended"
answers "$port" || fail "cancelled upgrade: the service stopped answering"
expect_eq "cancelled upgrade: launchers of the install running" "$cancel_launchers" \
  "$(processes_with "$inst\\kiv-desktop.exe")"
check_install yes yes
# Ended as a hard kill would end it: the step below runs the install's
# service without its launcher.
kill -9 "$launcher"
{ wait "$launcher"; } 2>/dev/null || true
wait_until 10 none_with "kiv.exe" "--web-port $port" || fail "cancelled upgrade: the service outlived its launcher"

# --- 4b. Upgrade while another program holds kiv.exe for a moment ----------
# As Explorer or a virus scanner does with a fresh program: the setup program
# waits for it instead of failing.
"$WINE" "$file_tool" hold "$inst\\kiv.exe" 4000 >"$work/hold.out" 2>&1 </dev/null &
holder=$!
stray="$stray $holder"
holding() { [ -s "$work/hold.out" ] || process_ended "$holder"; }
wait_until 60 holding || fail "file_tool hold: no output (waited 60 s)"
expect_text "file_tool hold 4000: output" "held
" "$work/hold.out"
run "$setup" /S
expect_success "upgrade while kiv.exe is held for 4 s"
check_install yes yes
{ wait "$holder"; } 2>/dev/null || true

# --- 5. Uninstall while another program holds the install's launcher -------
# file_tool, which is not Kiv, holds kiv-desktop.exe so that it can be
# neither replaced nor removed, and no Kiv of the install runs from it; the
# install's service runs by itself. The uninstaller cannot end what holds the
# file, so it refuses (after waiting for it) before it ends anything: the
# service runs on.
uninstall=$(sed -n 's/^    QuietUninstallString    REG_SZ    //p' "$work/reg")
expect_eq "quiet uninstall command" "\"$inst\\uninstall.exe\" /S _?=$inst" "$uninstall"
"$WINE" "$file_tool" hold "$inst\\kiv-desktop.exe" >"$work/hold.out" 2>&1 </dev/null &
holder=$!
stray="$stray $holder"
wait_until 60 holding || fail "file_tool hold: no output (waited 60 s)"
expect_text "file_tool hold: output" "held
" "$work/hold.out"
held_port=$(free_port)
"$WINE" "$inst\\kiv.exe" --web --web-host 127.0.0.1 --web-port "$held_port" \
  >"$work/service.out" 2>&1 </dev/null &
service=$!
stray="$stray $service"
wait_until 60 answers "$held_port" || fail "the install's service did not answer (waited 60 s)"
watch_windows
run "$inst\\uninstall.exe" /S "_?=$inst"
no_new_windows "silent uninstall of a held install"
expect_eq "uninstall of a held install: exit code" 2 "$rc"
printf '%s\\kiv-desktop.exe is in use by another program. No file was changed.\n' "$inst" >"$work/want-err"
expect_text "uninstall of a held install: standard error" "$(cat "$work/want-err")
" "$work/err"
check_install yes yes
alive "$service" || fail "the uninstaller ended the install's service, then refused"
answers "$held_port" || fail "the install's service stopped answering after the refused uninstall"
alive "$holder" || fail "the uninstaller ended the program that holds kiv-desktop.exe"
kill "$service" "$holder"
{ wait "$service"; } 2>/dev/null || true
{ wait "$holder"; } 2>/dev/null || true
wait_until 10 none_with "kiv.exe" "--web-port $held_port" || fail "the install's service did not end"

# --- 6. Uninstall with Kiv running, started through its short name ---------
port=$(free_port)
start_short "$port" before-uninstall
# As Apps & Features runs it: in place, so its exit code is the outcome; the
# uninstaller's own file goes once it has ended.
watch_windows
run "$inst\\uninstall.exe" /S "_?=$inst"
expect_success "uninstaller"
check_ended "uninstall" "$port"
none_with "$short" || fail "uninstall: still running: $(processes_with "$short")"
install_gone() { [ ! -e "$inst_u" ]; }
wait_until 30 install_gone || fail "the uninstaller's file is still there (waited 30 s): $(ls -A "$inst_u")"
no_new_windows "silent uninstall"
check_removed "uninstall"
check_second "uninstall"

# The copy that deleted the uninstaller cannot delete itself; the next run
# of the setup program removes it from the temporary folder.
temp_u=$(unix_path "$(env_value TEMP)")
cleanup_ended() { none_with "kiv-uninstall-cleanup-"; }
wait_until 30 cleanup_ended || fail "the uninstaller's cleanup copy still runs (waited 30 s)"

# What a user typing "uninstall.exe /S" gets: NSIS runs the uninstaller from a
# copy in the temporary folder and returns at once; the copy does the rest.
run "$setup" /S
expect_eq "reinstall: exit code" 0 "$rc"
(cd "$temp_u" && ls -d -- *.exe 2>/dev/null) >"$work/temp-programs" || true
expect_text "programs left in the temporary folder after an uninstall and a new install" "" \
  "$work/temp-programs"
check_install yes no
port=$(free_port)
start_launcher "$inst\\kiv-desktop.exe" "$port" before-plain-uninstall
watch_windows
run "$inst\\uninstall.exe" /S
expect_eq "plain uninstaller: exit code" 0 "$rc"
wait_until 60 install_gone || fail "the plain uninstaller left the install folder (waited 60 s): $(ls -A "$inst_u")"
no_new_windows "plain silent uninstall"
check_ended "plain uninstall" "$port"
check_removed "plain uninstall"
check_second "plain uninstall"

# --- 7. The second copy ----------------------------------------------------------
expect_page_home "$second_port" "$unpacked_w\\data"
# The PID file now names a service of the installed launcher, which was
# ended from outside: the second copy is ended as a hard kill would, and
# started again for -stop.
kill -9 "$second"
{ wait "$second"; } 2>/dev/null || true
wait_until 10 none_with "kiv.exe" "--web-port $second_port" || fail "the second copy's service outlived its launcher"
start_launcher "$unpacked_w\\kiv-desktop.exe" "$second_port" portable-again
stop_pair "$unpacked_w\\kiv-desktop.exe" "$second_port" portable-again
[ -d "$unpacked/data/workspace" ] || fail "no workspace in the portable data folder"

echo "packages: all checks passed in $(( $(date +%s) - t0 )) s" \
  "(setup $(wc -c <"$setup") bytes, zip $(wc -c <"$zip") bytes)"
