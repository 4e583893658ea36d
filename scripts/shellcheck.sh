#!/bin/sh
# Checks every shell script in the repository with shellcheck: the tracked
# *.sh files and the tracked files without an extension whose first line runs
# sh, dash or bash. Scripts sourced by name (". scripts/packages.sh") are
# followed from the repository's root. Exits non-zero on any finding.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/packages.sh
ensure_packages "$LINT_PACKAGES"

set --
list=$(mktemp)
trap 'rm -f "$list"' EXIT
git ls-files >"$list"
while IFS= read -r f; do
  case ${f##*/} in
    *.sh) set -- "$@" "$f" ;;
    *.*) ;;
    *)
      if head -n 1 "$f" 2>/dev/null |
        grep -Eq '^#![[:space:]]*/(usr/)?bin/(env[[:space:]]+)?(ba|da)?sh([[:space:]]|$)'; then
        set -- "$@" "$f"
      fi
      ;;
  esac
done <"$list"

shellcheck --external-sources "$@"
echo "shellcheck: $# scripts clean"
