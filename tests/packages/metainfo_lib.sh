# shellcheck shell=sh
# Sourced by the Linux package tests (deb.sh, linux.sh): checks the AppStream
# metainfo a package ships, as GNOME Software, KDE Discover and the
# distributions' catalogues read it. Needs scripts/lib.sh (fail) and
# appstreamcli (Debian's appstream).
#
#   metainfo_checked file version
#       appstreamcli finds no error and no warning in it (its notes are
#       allowed: the project's domain, kiv.invalid, is under a top-level domain
#       the validator does not know), it launches the menu entry
#       kiv-desktop.desktop, and its newest release is the given version

metainfo_checked() {
  _kiv_report=$(appstreamcli validate --no-net "$1" 2>&1) || fail "$1 does not validate: $_kiv_report"
  ! printf '%s\n' "$_kiv_report" | grep -q '^[EW]:' || fail "appstreamcli validate: $_kiv_report"
  _kiv_launchable=$(grep -o '<launchable[^<]*</launchable>' "$1")
  [ "$_kiv_launchable" = '<launchable type="desktop-id">kiv-desktop.desktop</launchable>' ] ||
    fail "$1 launches '$_kiv_launchable'"
  _kiv_release=$(grep -o '<release [^>]*>' "$1" | head -n 1 | sed -n 's/^<release version="\([^"]*\)".*/\1/p')
  [ "$_kiv_release" = "$2" ] || fail "the newest release in $1 is '$_kiv_release', not $2"
}
