#!/bin/sh
# Checks that the build is reproducible: builds the committed tree once more,
# in a fresh clone in another folder, and compares the result byte for byte
# with this tree's own build (build/linux and build/windows, as the test
# command leaves them): both programs of both systems, the Debian package,
# the RPM, the tarball, the Windows setup program (with the uninstaller
# inside it), the Windows Installer package, the portable zip, the winget
# manifests and the SHA256SUMS files. The signed packages are left out: their
# signatures carry the signing time. Prints each file with its SHA-256 and exits non-zero naming the first
# file that differs.
#   scripts/reproducible.sh [--build-only]
#     --build-only: only make the second build (in build/reproducible), so
#       that it can be made early; a later run without the option that finds
#       it made of the same commit compares at once.
# Run after the test command's builds and package tests, on a tree without
# uncommitted changes; the test command makes the second build behind its
# Windows tests (scripts/build-ahead.sh) and compares last. Takes a few
# minutes.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
fail_prefix='reproducible: '
. scripts/lib.sh
. scripts/packages.sh
ensure_packages "$LINUX_PACKAGES" "$DEB_PACKAGES" "$LINUXPKG_PACKAGES" "$WINDOWS_PACKAGES" "$WINPKG_PACKAGES"
commit=$(git rev-parse --verify "HEAD^{commit}")
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  fail "the tree has uncommitted changes, so its build is not of $commit; commit them first"

build_only=
case ${1:-} in
  --build-only) build_only=1 ;;
  "") ;;
  *) echo "usage: scripts/reproducible.sh [--build-only]" >&2; exit 2 ;;
esac

# A different depth and name, so no path of the one build can hide in the
# other's files. "built" names the commit once its build is complete.
second_dir=$repo/build/reproducible
clone=$second_dir/second/clone-of-kiv
work=$(mktemp -d)
if [ -n "$build_only" ]; then
  trap 'rm -rf "$work"' EXIT
else
  trap 'rm -rf "$work" "$second_dir"' EXIT
fi

# Everything a user downloads, and the programs as the build leaves them.
artefacts() {
  (cd "$1" && find build/linux/bin/kiv-desktop build/linux/bin/kiv build/linux/packages \
    build/windows/bin/kiv-desktop.exe build/windows/bin/kiv.exe build/windows/packages \
    -path build/windows/packages/signed -prune -o -type f -print | LC_ALL=C sort)
}

if [ "$(cat "$second_dir/built" 2>/dev/null)" != "$commit" ]; then
  rm -rf "$second_dir"
  echo "reproducible: building $commit in $clone" >&2
  git clone -q --no-checkout "$repo" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  (
    cd "$clone"
    cmake --preset linux -DKIV_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset linux --target kiv-desktop kiv kiv_package_files kiv_tarball >/dev/null
    (cd build/linux && cpack -G DEB >/dev/null && cpack -G RPM >/dev/null)
    cmake --preset windows -DKIV_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset windows >/dev/null
  )
  echo "$commit" >"$second_dir/built"
fi
[ -z "$build_only" ] || exit 0

first=$(artefacts "$repo")
second=$(artefacts "$clone")
[ -n "$first" ] || fail "this tree's build made no artefacts; run the test command first"
[ "$first" = "$second" ] || {
  echo "reproducible: the two builds made different sets of files:" >&2
  printf '%s\n' "$first" >"$work/first.list"
  printf '%s\n' "$second" >"$work/second.list"
  diff "$work/first.list" "$work/second.list" >&2 || true
  exit 1
}
# The checksum files last: a difference in a package shows in them too, and
# the package is the file to name.
for f in $(printf '%s\n' "$first" | grep -v '/SHA256SUMS$') $(printf '%s\n' "$first" | grep '/SHA256SUMS$'); do
  cmp -s "$repo/$f" "$clone/$f" || fail "$f differs between this tree's build and the fresh clone's"
  echo "$(sha256sum <"$repo/$f" | cut -d' ' -f1)  $f"
done
echo "reproducible: $(printf '%s\n' "$first" | wc -l) files identical in this tree's build and a fresh clone's of $commit"
