# shellcheck shell=sh
# Sourced by the Debian package tests (run as root, on a machine they may
# change): brings in scripts/lib.sh and the packages the tests need, builds
# the package, installs it, and purges it again checking that nothing of it is
# left. Expects $repo (the source tree) to be set, and $state (a directory of
# the test's own) before the functions run.
#
#   project_version         the version the package carries
#   deb_build               builds the package; sets deb_file
#   deb_install             installs $deb_file; records its files in $state/files
#   deb_purge_checked       purges it and checks that none of its files is left

. "${repo:?}/scripts/lib.sh"
. "$repo/scripts/packages.sh"
ensure_packages "$LINUX_PACKAGES" "$DEB_PACKAGES"

# The version the project declares, which the package carries as is.
project_version() {
  sed -n 's/^project(kiv-desktop VERSION \([0-9.]*\) .*/\1/p' "${repo:?}/CMakeLists.txt"
}

deb_build() {
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target kiv_package_files
  rm -rf "$repo"/build/linux/packages
  (cd "$repo/build/linux" && cpack -G DEB)
  deb_file="$repo/build/linux/packages/kiv-desktop_$(project_version)_$(dpkg --print-architecture).deb"
  [ -f "$deb_file" ] || fail "cpack made no $deb_file"
  # Errors and warnings fail; tags of the informational levels do not.
  lintian --fail-on error,warning "$deb_file" || fail "lintian found problems in $deb_file"
}

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' kiv-desktop 2>/dev/null)" = installed ]
}

deb_install() {
  # A package left behind by an earlier run that was cut short goes first.
  if dpkg-query -W kiv-desktop >/dev/null 2>&1; then dpkg --purge kiv-desktop >/dev/null; fi
  if ! dpkg -i "$deb_file"; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -f --no-install-recommends
  fi
  installed || fail "kiv-desktop is not installed after dpkg -i"
  dpkg -L kiv-desktop >"${state:?}/files"
}

deb_purge_checked() {
  dpkg --purge kiv-desktop
  ! dpkg-query -W kiv-desktop >/dev/null 2>&1 || fail "dpkg still knows kiv-desktop after the purge"
  _kiv_left=
  while read -r _kiv_path; do
    [ -e "$_kiv_path" ] || [ -L "$_kiv_path" ] || continue
    # A directory that another package owns as well stays, rightly.
    if [ -d "$_kiv_path" ] && ! [ -L "$_kiv_path" ] && dpkg -S "$_kiv_path" >/dev/null 2>&1; then
      continue
    fi
    _kiv_left="$_kiv_left $_kiv_path"
  done <"$state/files"
  [ -z "$_kiv_left" ] || fail "left after the purge:$_kiv_left"
}
