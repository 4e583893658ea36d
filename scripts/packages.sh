# shellcheck shell=sh disable=SC2034 # the lists below are for the scripts that source this file
# Sourced by the set-up scripts: installs the Debian packages that are missing.
# Usage: ensure_packages list...   (each argument one or more package names,
# separated by spaces, such as one of the lists below)
ensure_packages() {
  lists="$*"
  set --
  for p in $lists; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || set -- "$@" "$p"
  done
  [ "$#" -eq 0 ] && return 0
  echo "installing: $*"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}

# The alert tests show real dialogs on a virtual display and look at them:
# zenity, and the fallback dialog programs yad and gxmessage; the kill tests
# and the soak kill launchers by name with pkill (procps).
LINUX_PACKAGES="cmake ninja-build g++ googletest libboost-dev ca-certificates librsvg2-bin xvfb xauth zenity yad gxmessage xdotool imagemagick fonts-wqy-microhei procps"
WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb xauth xdotool imagemagick icoutils fonts-wqy-microhei librsvg2-bin file"
# scripts/shellcheck.sh, which checks every shell script.
LINT_PACKAGES="shellcheck"
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes, and
# llvm-symbolizer for readable stack traces.
FUZZ_PACKAGES="clang-14 libclang-rt-14-dev llvm-14"
# The Windows setup program (makensis), its signing (osslsigncode; openssl
# makes the tests' throwaway certificate), tests/packages/windows.sh, which
# unpacks the portable zip and asks the installed service for its page, and
# tests/packages/winget.py, which reads the winget manifests (YAML) and checks
# them against their JSON schemas; the Windows Installer package (wixl builds
# it, msitools' msibuild finishes and msiinfo reads it, faketime gives it the
# commit's dates).
WINPKG_PACKAGES="nsis unzip curl osslsigncode openssl python3-yaml python3-jsonschema wixl msitools faketime"
# The Debian package and its install tests: dpkg-shlibdeps, lintian, the
# desktop entry check, the AppStream metainfo check (appstreamcli), and what the installed launcher opens the page with on
# the test display (xdg-open with Chromium).
DEB_PACKAGES="dpkg-dev lintian desktop-file-utils appstream xdg-utils zenity chromium file man-db xvfb xauth xdotool imagemagick"
# The tarball and the RPM (rpmbuild, which CPack runs) and their tests
# (rpmlint, the entries' and the AppStream metainfo's checks, and the RPM
# unpacked with rpm2cpio and cpio).
LINUXPKG_PACKAGES="rpm rpm2cpio cpio rpmlint desktop-file-utils appstream curl"
