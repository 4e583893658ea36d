#!/bin/sh
# The installed package as a desktop user meets it: the launcher started
# without -no-open on the test display opens the user's browser (Chromium)
# through xdg-open on the Kiv page. Checks that the browser was handed the
# service's address and shows the page, keeps a screenshot of it
# (build/screenshots/chromium-kiv.png, and the same picture as the AppStream
# metainfo's screenshot, build/screenshots/kiv-<version>.png), then stops the
# service, dismisses the launcher's report of that end, ends the browser and
# purges the package.
# Runs as root, on a machine the test may change.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
fail_prefix='deb-browser: FAILED: '
. tests/packages/deb_lib.sh

# The test display that scripts/test.sh runs, else one of our own.
export DISPLAY="${DISPLAY:-:${KIV_TEST_DISPLAY:-97}}"
. scripts/display.sh
display_pid=

state=$(mktemp -d)
screenshots="$repo/build/screenshots"
launcher_pid=
service_pid=

# The processes whose parent is $1.
children_of() {
  cat /proc/[0-9]*/stat 2>/dev/null | sed -n "s/^\([0-9]*\) (.*) . $1 .*/\1/p"
}
# The processes of the test's browser, its crash handlers included: their
# command lines name our profile or home. (The pattern is spelt so that the
# grep does not find itself.)
browser_processes() {
  grep -laE -- "$state/(profile|home)" /proc/[0-9]*/cmdline 2>/dev/null | sed 's|^/proc/||; s|/cmdline$||' || true
}
no_browser_left() { [ -z "$(browser_processes)" ]; }

cleanup() {
  rc=$?
  if [ -n "$launcher_pid" ]; then
    # A dialog the launcher waits on goes first.
    for child in $(children_of "$launcher_pid"); do kill -TERM "$child" 2>/dev/null || true; done
    kill -TERM "$launcher_pid" 2>/dev/null || true
    wait_until 15 process_ended "$launcher_pid" || kill -KILL "$launcher_pid" 2>/dev/null || true
  fi
  [ -z "$service_pid" ] || kill -KILL "$service_pid" 2>/dev/null || true
  if [ -s "$state/browser.pid" ]; then kill -TERM "-$(cat "$state/browser.pid")" 2>/dev/null || true; fi
  if ! wait_until 15 no_browser_left; then
    for pid in $(browser_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  fi
  if dpkg-query -W kiv-desktop >/dev/null 2>&1; then dpkg --purge kiv-desktop >/dev/null || true; fi
  [ -z "$display_pid" ] || kill "$display_pid" 2>/dev/null || true
  rm -rf "$state"
  [ "$rc" -eq 0 ] && echo "deb-browser.sh: passed" || echo "deb-browser.sh: FAILED" >&2
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

display_up || display_start
deb_build
deb_install

# The user's default browser, chosen the way a desktop records it (what
# xdg-settings writes): xdg-open asks for the handler of http before it
# looks at $BROWSER, and Debian's chromium entry cannot start as root. The
# entry runs a wrapper that records what it was asked to open and starts
# Chromium in a session of its own, with a throw-away profile (and, with
# --test-type, without the bar about --no-sandbox over the page: the picture
# is the software centres' screenshot).
home="$state/home"
mkdir -p "$home/.config" "$home/.local/share/applications" "$screenshots"
cat >"$state/browser" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >"$state/browser.args"
exec setsid sh -c 'echo \$\$ >"\$0"; exec "\$@"' "$state/browser.pid" \\
  chromium --no-sandbox --user-data-dir="$state/profile" --no-first-run \\
  --no-default-browser-check --disable-gpu --password-store=basic --test-type \\
  --window-position=0,0 --window-size=1280,800 "\$@" >"$state/chromium.log" 2>&1
EOF
chmod +x "$state/browser"
cat >"$home/.local/share/applications/kiv-test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$state/browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
printf '[Default Applications]\nx-scheme-handler/http=kiv-test-browser.desktop\n' \
  >"$home/.config/mimeapps.list"
as_user() {
  env -u WAYLAND_DISPLAY -u BROWSER HOME="$home" XDG_CACHE_HOME="$state/cache" \
    KIV_HOME="$state/kiv" "$@"
}

port=$(free_port)
address="http://127.0.0.1:$port"
as_user kiv-desktop -port "$port" >"$state/launch.out" 2>"$state/launch.err" &
launcher_pid=$!
# The launcher gives the service 30 s; then xdg-open finds the browser.
browser_or_end() { [ -s "$state/browser.args" ] || process_ended "$launcher_pid"; }
wait_until 60 browser_or_end ||
  fail "no browser was started within 60 s"
[ "$(cat "$state/browser.args" 2>/dev/null)" = "$address" ] ||
  fail "the browser was asked for '$(cat "$state/browser.args" 2>/dev/null)', not $address; launcher: '$(cat "$state/launch.err")'"
read -r service_pid <"$state/cache/kiv/desktop.pid" || fail "no PID file"

# The window carries the title of the page the service serves.
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kiv - Chromium$' | head -n 1)
[ -n "$window" ] ||
  fail "no Chromium window titled 'Kiv - Chromium' within 60 s; chromium: $(tail -n 5 "$state/chromium.log")"
# The title comes with the page's head; its body is painted a moment later.
# The page's background (#f5f6f8) in the lower left corner of the window
# tells that it is.
painted() {
  import -window root "$state/shot.png" &&
    [ "$(convert "$state/shot.png" -format '%[hex:p{10,780}]' info:)" = F5F6F8 ]
}
wait_until 30 painted || fail "the page was not painted within 30 s (window $window)"
cp "$state/shot.png" "$screenshots/chromium-kiv.png"
echo "screenshot: $screenshots/chromium-kiv.png"
# The same picture is the software centres' screenshot of Kiv: a release
# publishes it at the address the installed metainfo gives. Stripped of the
# capture's time stamps, so the same page gives the same file.
metainfo=/usr/share/metainfo/invalid.kiv.kiv_desktop.metainfo.xml
image_url=$(sed -n 's|^ *<image>\(.*\)</image>$|\1|p' "$metainfo" 2>/dev/null || true)
[ "$image_url" = "https://kiv.invalid/screenshots/kiv-$(project_version).png" ] ||
  fail "the metainfo's screenshot is '$image_url'"
convert "$state/shot.png" -strip "$screenshots/${image_url##*/}"
echo "screenshot for the software centres: $screenshots/${image_url##*/}"

stop_rc=0
as_user kiv-desktop -stop -port "$port" >"$state/stop.out" 2>"$state/stop.err" || stop_rc=$?
{ [ "$stop_rc" -eq 0 ] && [ "$(cat "$state/stop.out")" = "已停止 Kiv 桌面服务" ]; } ||
  fail "kiv-desktop -stop exited $stop_rc and printed '$(cat "$state/stop.out")' '$(cat "$state/stop.err")'"
wait_until 15 process_ended "$service_pid" || fail "the service still runs after -stop"
service_pid=

# The launcher did not cause that end: in a graphical session it says so in
# a dialog, and ends once the user dismisses it.
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Kiv 异常退出$' | head -n 1)
[ -n "$dialog" ] ||
  fail "no dialog titled 'Kiv 异常退出' after -stop"
import -window root "$screenshots/chromium-kiv-stopped.png"
xdotool windowfocus --sync "$dialog" key --window "$dialog" Return
wait_until 15 process_ended "$launcher_pid" || fail "the launcher still runs after its dialog was dismissed"
launcher_rc=0
wait "$launcher_pid" || launcher_rc=$?
launcher_pid=
[ "$launcher_rc" -eq 1 ] || fail "the launcher exited $launcher_rc after -stop"

# Chromium runs in a session of its own; its process group goes at once.
kill -TERM "-$(cat "$state/browser.pid")"
wait_until 15 no_browser_left || fail "Chromium still runs 15 s after SIGTERM"

deb_purge_checked
