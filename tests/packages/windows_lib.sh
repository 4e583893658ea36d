# shellcheck shell=sh disable=SC2154,SC2034,SC2317 # work and stray come from the sourcing script, which reads server_started and calls the functions defined inside others
# Sourced by the Windows package tests (tests/packages/windows*.sh), after
# scripts/lib.sh and scripts/wine-env.sh, with work (a scratch folder) and
# stray (ids of background processes to kill at the end) set.
#
#   fresh_prefix                 makes $WINEPREFIX afresh and starts its server;
#                                sets server_started
#   run program [argument...]    runs a Windows program to its end; sets rc,
#                                $work/out and $work/err
#   start_launcher exe port name starts kiv-desktop.exe -no-open in the
#                                background and waits for its start line
#   expect_page_home port home   the service's page names that kiv home
#   watch_windows / no_new_windows what
#                                fails if a top-level window showed on the
#                                display between the two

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

# The program that run ran succeeded: exit code 0, nothing on standard error.
expect_success() { # what
  if [ "$rc" -ne 0 ] || [ -s "$work/err" ]; then
    fail "$1: exit code $rc (expected 0), standard error: [$(cat "$work/err")]"
  fi
}

# Ids of the processes whose command line holds all the given texts (Wine
# programs show their Windows command line).
processes_with() {
  for d in /proc/[0-9]*; do
    line=$(tr '\0' ' ' 2>/dev/null <"$d/cmdline") || continue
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

fresh_prefix() {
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

# The visible windows on the display, one id per line, sorted.
visible_windows() { xdotool search --onlyvisible --name '' 2>/dev/null | LC_ALL=C sort; }

# Watches the display in the background for windows that were not there
# when it started, until no_new_windows; that fails naming each such window.
watch_windows() {
  visible_windows >"$work/windows-before"
  : >"$work/windows-new"
  touch "$work/watching"
  (
    while [ -e "$work/watching" ]; do
      visible_windows | LC_ALL=C comm -13 "$work/windows-before" - >>"$work/windows-new"
      sleep 0.05
    done
  ) &
  watcher=$!
}
no_new_windows() { # what
  rm -f "$work/watching"
  wait "$watcher" || true
  [ -s "$work/windows-new" ] || return 0
  names=$(LC_ALL=C sort -u "$work/windows-new" | while read -r w; do
    printf '[%s] ' "$(xdotool getwindowname "$w" 2>/dev/null || echo "$w")"
  done)
  fail "$1: a window showed on the display: $names"
}
