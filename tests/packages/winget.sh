#!/bin/sh
# The winget manifests of the windows preset's build, checked with
# tests/packages/winget.py:
#   1. validate: build/windows/packages/winget against the schemas, the
#      setup program and the Windows Installer package beside it, and
#      SHA256SUMS lists the three files after the zip, the package and the
#      setup program;
#   2. the checker finds faults: broken copies of the manifests (a wrong or
#      lower-case hash, a missing field, a bad date, exit codes mapped wrong,
#      two per-user installers, installers silent on elevation, a per-user
#      one that winget may run elevated, another version's product code for
#      the package, versions that disagree, a wrong tag, schema line or file
#      name, a file missing), each rejected with exactly the lines expected;
#   3. entries: registry exports of the uninstall key as `reg export` writes
#      them (UTF-16 with a byte order mark, CRLF), made here with the values
#      the setup program writes, are accepted for their scope; an export of
#      the other hive, of another key, with another version or without the
#      publisher is rejected.
# The installed setup program's own key is compared by tests/packages/windows.sh.
#   tests/packages/winget.sh [SCHEMAS]
#     SCHEMAS: the folder of the winget schemas (default: winget.py's,
#              ../shared/winget-schema beside the repository)
# Builds nothing: run after `cmake --build --preset windows`. Exits non-zero
# with a message on the first failure.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
fail_prefix='winget: FAILED: '
. scripts/lib.sh
. scripts/packages.sh
ensure_packages "$WINPKG_PACKAGES"

# Debian's interpreter, which has the python3-yaml and python3-jsonschema that
# ensure_packages installs.
python=/usr/bin/python3
checker=$repo/tests/packages/winget.py
schemas=${1:+--schemas=$1}
build=$repo/build/windows
record=$(sed -n 's/^KIV_VERSION_RECORD:INTERNAL=//p' "$build/CMakeCache.txt")
publisher=$(sed -n 's/^KIV_PUBLISHER:STRING=//p' "$build/CMakeCache.txt")
packages=$build/packages
setup=$packages/kiv-desktop-setup-$record.exe
msi=$packages/kiv-desktop-$record-x64.msi
manifests=$packages/winget
id=Kiv.KivDesktop
for f in "$setup" "$msi" "$manifests/$id.yaml" "$manifests/$id.installer.yaml" "$manifests/$id.locale.en-US.yaml"; do
  [ -f "$f" ] || fail "$f is missing; build the windows preset first"
done
hash=$(sha256sum "$setup" | cut -d' ' -f1 | tr a-f A-F)
msi_hash=$(sha256sum "$msi" | cut -d' ' -f1 | tr a-f A-F)
product_code=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductCode	//p')
upgrade_code=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^UpgradeCode	//p')
lower=$(printf '%s' "$hash" | tr A-F a-f)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# checker what expected-rc expected-stdout expected-stderr args...: runs the
# checker, which must exit with that code and print exactly those texts.
checker() {
  what=$1 want_rc=$2 want_out=$3 want_err=$4
  shift 4
  rc=0
  # shellcheck disable=SC2086 # $schemas is one option or none
  "$python" "$checker" "$@" >"$work/out" 2>"$work/err" || rc=$?
  printf '%s' "$want_out" >"$work/want-out"
  printf '%s' "$want_err" >"$work/want-err"
  if [ "$rc" -ne "$want_rc" ] || ! cmp -s "$work/want-out" "$work/out" || ! cmp -s "$work/want-err" "$work/err"; then
    {
      echo "--- $what: expected exit code $want_rc, standard output:"; cat "$work/want-out"
      echo "--- standard error:"; cat "$work/want-err"
      echo "--- got exit code $rc, standard output:"; cat "$work/out"
      echo "--- standard error:"; cat "$work/err"
    } >&2
    fail "$what"
  fi
}

# --- 1. The build's manifests -------------------------------------------------
summary="winget: $id $record: 3 manifests valid (schema 1.10.0); user and machine installers of kiv-desktop-setup-$record.exe, machine installer of kiv-desktop-$record-x64.msi
"
# shellcheck disable=SC2086 # $schemas is one option or none
checker "the build's manifests" 0 "$summary" "" validate $schemas "$manifests" "$setup" "$msi"
[ "$(cut -d' ' -f3 "$packages/SHA256SUMS")" = "kiv-desktop-$record-portable.zip
kiv-desktop-$record-x64.msi
kiv-desktop-setup-$record.exe
winget/$id.installer.yaml
winget/$id.locale.en-US.yaml
winget/$id.yaml" ] || fail "SHA256SUMS lists: $(cut -d' ' -f3 "$packages/SHA256SUMS")"
(cd "$packages" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the packages"

# --- 2. Broken copies -----------------------------------------------------------
# rejected what command expected-stderr: the command, run in a copy of the
# manifests, breaks them; validate must then exit 1 with exactly that text.
rejected() {
  rm -rf "$work/copy"
  cp -R "$manifests" "$work/copy"
  (cd "$work/copy" && eval "$2") || fail "$1: the command that breaks the copy failed"
  # shellcheck disable=SC2086 # $schemas is one option or none
  checker "$1" 1 "" "$3" validate $schemas "$work/copy" "$setup" "$msi"
}
inst=$id.installer.yaml
loc=$id.locale.en-US.yaml
ver=$id.yaml
u="winget: $inst: Installers[0] (user)"
m="winget: $inst: Installers[1] (machine)"
w="winget: $inst: Installers[2] (machine)"
wrong=DEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEFDEADBEEF
rejected "another file's hash" \
  "sed -i '0,/InstallerSha256: .*/s//InstallerSha256: $wrong/' $inst" \
  "$u: InstallerSha256 $wrong is not the SHA-256 of kiv-desktop-setup-$record.exe, $hash
"
rejected "a lower-case hash" \
  "sed -i 's/InstallerSha256: .*/InstallerSha256: $lower/' $inst" \
  "$u: InstallerSha256 $lower is not in upper case
$m: InstallerSha256 $lower is not in upper case
$w: InstallerSha256 $lower is not the SHA-256 of kiv-desktop-$record-x64.msi, $msi_hash
"
rejected "no licence" \
  "sed -i '/^License:/d' $loc" \
  "winget: $loc: (top): 'License' is a required property
"
rejected "a date that is none" \
  "sed -i \"s/^ReleaseDate: .*/ReleaseDate: '2026-13-32'/\" $inst" \
  "winget: $inst: ReleaseDate: '2026-13-32' is not a 'date'
"
rejected "exit code 2 mapped to another response" \
  "sed -i 's/ReturnResponse: fileInUse/ReturnResponse: packageInUse/' $inst" \
  "$u: exit code 2 is mapped to packageInUse, not fileInUse
$m: exit code 2 is mapped to packageInUse, not fileInUse
"
rejected "exit code 1 mapped twice" \
  "sed -i 's/InstallerReturnCode: 2/InstallerReturnCode: 1/' $inst" \
  "$u: exit code 1 is mapped to cancelledByUser and fileInUse, not cancelledByUser
$u: exit code 2 is mapped to nothing, not fileInUse
$m: exit code 1 is mapped to cancelledByUser and fileInUse, not cancelledByUser
$m: exit code 2 is mapped to nothing, not fileInUse
"
rejected "two per-user installers" \
  "sed -i 's/Scope: machine/Scope: user/' $inst" \
  "winget: $inst: Installers[1] (user): InstallerSwitches.Custom /AllUsers, not /CurrentUser
winget: $inst: Installers[1] (user): ElevationRequirement elevationRequired, not elevationProhibited
winget: $inst: Installers[1] (user): InstallationMetadata.DefaultInstallLocation %ProgramFiles%\\Kiv, not %LOCALAPPDATA%\\Programs\\Kiv
winget: $inst: Installers[2] (user): Scope user, not machine
winget: $inst: 2 installers of scope user, not 1
winget: $inst: 0 installers of scope machine, not 1
"
rejected "installers that say nothing of elevation" \
  "sed -i '/ElevationRequirement:/d' $inst" \
  "$u: ElevationRequirement (none), not elevationProhibited
$m: ElevationRequirement (none), not elevationRequired
$w: ElevationRequirement (none), not elevationRequired
"
rejected "a per-user installer that winget may run elevated" \
  "sed -i 's/ElevationRequirement: elevationProhibited/ElevationRequirement: elevatesSelf/' $inst" \
  "$u: ElevationRequirement elevatesSelf, not elevationProhibited
"
rejected "another version's product code" \
  "sed -i 's/{[0-9A-F]\\{8\\}-/{00000000-/' $inst" \
  "$w: ProductCode {00000000-${product_code#\{????????-}, not $product_code
$w: AppsAndFeaturesEntries ProductCode {00000000-${product_code#\{????????-}, not $product_code
$w: AppsAndFeaturesEntries UpgradeCode {00000000-${upgrade_code#\{????????-}, not $upgrade_code
"
rejected "versions that disagree" \
  "sed -i 's/^PackageVersion: .*/PackageVersion: 9.9.9.9/' $ver" \
  "winget: the manifests disagree on PackageVersion: 9.9.9.9 in $ver, $record in $inst, $record in $loc
"
rejected "a tag in capitals" \
  "sed -i 's/^- launcher$/- Launcher/' $loc" \
  "winget: $loc: tag 'Launcher' is not lower-case without spaces
"
rejected "another manifest type's schema line" \
  "sed -i '1s/installer/version/' $inst" \
  "winget: $inst: the first line is '# yaml-language-server: \$schema=https://aka.ms/winget-manifest.version.1.10.0.schema.json', not '# yaml-language-server: \$schema=https://aka.ms/winget-manifest.installer.1.10.0.schema.json'
"
rejected "a file named for another package" \
  "mv $inst Kiv.Other.installer.yaml" \
  "winget: Kiv.Other.installer.yaml: the installer manifest of $id is named $inst
"
rejected "no default locale" \
  "rm $loc" \
  "winget: no defaultLocale manifest in $work/copy
"

# --- 3. Registry exports ----------------------------------------------------------
# reg_export file key values-file: the key with the values the file lists
# (name=value lines) as `reg export` writes it (compared with Wine's reg.exe
# on the setup program's own entry): UTF-16LE with a byte order mark, CRLF
# line ends, a string's backslashes and quotes escaped; a value "dword:..."
# is written as it is.
reg_export() {
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n' "$2"
    while IFS= read -r v; do
      case ${v#*=} in
        dword:*) printf '"%s"=%s\r\n' "${v%%=*}" "${v#*=}" ;;
        *) printf '"%s"="%s"\r\n' "${v%%=*}" "$(printf '%s' "${v#*=}" | sed 's/[\\"]/\\&/g')" ;;
      esac
    done <"$3"
    printf '\r\n'
  } | iconv -f UTF-8 -t UTF-16LE >"$work/body"
  { printf '\377\376'; cat "$work/body"; } >"$1"
}
# entry_values folder version [name...]: the values the setup program writes
# in its uninstall entry for an install in that folder, with that
# DisplayVersion, leaving out the names given, as name=value lines.
entry_values() {
  dir=$1 version=$2
  shift 2
  for v in Autostart=dword:00000000 "DisplayIcon=$dir\\kiv-desktop.exe,0" DisplayName=Kiv \
    "DisplayVersion=$version" EstimatedSize=dword:00000d20 "InstallLocation=$dir" \
    NoModify=dword:00000001 NoRepair=dword:00000001 "Publisher=$publisher" \
    "QuietUninstallString=\"$dir\\uninstall.exe\" /S _?=$dir" "UninstallString=\"$dir\\uninstall.exe\""; do
    for leave in "$@"; do
      [ "${v%%=*}" != "$leave" ] || continue 2
    done
    printf '%s\n' "$v"
  done
}
uninstall='Software\Microsoft\Windows\CurrentVersion\Uninstall'
hkcu="HKEY_CURRENT_USER\\$uninstall\\Kiv"
hklm="HKEY_LOCAL_MACHINE\\$uninstall\\Kiv"
user_dir='C:\users\kiv\AppData\Local\Programs\Kiv'
machine_dir='C:\Program Files\Kiv'
# entries_case what scope key folder version left-out expected-stderr: entries
# of that scope with an export of that key holding the entry of an install in
# that folder, with that version, without the value named left-out (if any):
# accepted with the summary line when expected-stderr is empty, else rejected
# with exactly it.
entries_case() {
  # shellcheck disable=SC2086 # left-out is one name or none
  entry_values "$4" "$5" $6 >"$work/values"
  reg_export "$work/key.reg" "$3" "$work/values"
  if [ -z "$7" ]; then
    checker "$1" 0 "winget: the $2 uninstall entry $3 matches $inst (DisplayName Kiv, DisplayVersion $record, Publisher $publisher)
" "" entries "$manifests" "$2" "$work/key.reg"
  else
    checker "$1" 1 "" "$7" entries "$manifests" "$2" "$work/key.reg"
  fi
}
entries_case "the per-user entry" user "$hkcu" "$user_dir" "$record" "" ""
entries_case "the all-users entry" machine "$hklm" "$machine_dir" "$record" "" ""
entries_case "an all-users entry for a per-user install" user "$hklm" "$machine_dir" "$record" "" \
  "winget: key.reg: the key $hklm is in HKEY_LOCAL_MACHINE, not in HKEY_CURRENT_USER as a user install's is
"
entries_case "a per-user entry for an all-users install" machine "$hkcu" "$user_dir" "$record" "" \
  "winget: key.reg: the key $hkcu is in HKEY_CURRENT_USER, not in HKEY_LOCAL_MACHINE as a machine install's is
"
entries_case "another key" machine "${hklm}2" "$machine_dir" "$record" "" \
  "winget: key.reg: the key ${hklm}2 is not $hklm (ProductCode Kiv)
"
entries_case "another version" user "$hkcu" "$user_dir" 2.5.0.0 "" \
  "winget: key.reg: DisplayVersion is 2.5.0.0, the manifest says $record
"
entries_case "no publisher" user "$hkcu" "$user_dir" "$record" Publisher \
  "winget: key.reg: no Publisher in $hkcu (the manifest says $publisher)
"

echo "winget: all checks passed"
