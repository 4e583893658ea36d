#!/bin/sh
# Builds every artefact twice from one commit, in two fresh clones in
# different folders one after the other, and compares the results byte for
# byte: both programs of both systems, the Debian package, the Windows setup
# program (with the uninstaller inside it), the portable zip and the
# SHA256SUMS files. Prints each file with its SHA-256 and exits non-zero
# naming the first file that differs.
#   scripts/reproducible.sh [COMMIT]     (default HEAD: committed work only)
# Takes a few minutes; the test command runs it last.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
ensure_packages "$LINUX_PACKAGES" "$DEB_PACKAGES" "$WINDOWS_PACKAGES" "$WINPKG_PACKAGES"
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Everything a user downloads, and the programs as the build leaves them.
artefacts() {
  (cd "$1" && find build/linux/bin/kiv-desktop build/linux/bin/kiv build/linux/packages \
    build/windows/bin/kiv-desktop.exe build/windows/bin/kiv.exe build/windows/packages \
    -type f | LC_ALL=C sort)
}

build() {
  dir=$1
  echo "reproducible: building $commit in $dir" >&2
  git clone -q --no-checkout "$repo" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  (
    cd "$dir"
    cmake --preset linux -DKIV_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset linux --target kiv-desktop kiv kiv_package_files >/dev/null
    (cd build/linux && cpack -G DEB >/dev/null)
    cmake --preset windows -DKIV_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset windows >/dev/null
  )
}

# Different depths and names, so no path of the first build can hide in the
# second's files.
build "$work/first"
sleep 2
build "$work/second/clone-of-kiv"

first=$(artefacts "$work/first")
second=$(artefacts "$work/second/clone-of-kiv")
[ -n "$first" ] || { echo "reproducible: the build made no artefacts" >&2; exit 1; }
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
  cmp -s "$work/first/$f" "$work/second/clone-of-kiv/$f" || {
    echo "reproducible: $f differs between the two builds" >&2
    exit 1
  }
  echo "$(sha256sum <"$work/first/$f" | cut -d' ' -f1)  $f"
done
echo "reproducible: $(printf '%s\n' "$first" | wc -l) files identical in both builds of $commit"
