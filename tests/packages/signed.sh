#!/bin/sh
# The signing step, with a throwaway self-signed code-signing certificate:
#   1. scripts/sign.sh refuses to run without a certificate, and signs with a
#      PEM certificate and key as well as with a PKCS#12 file;
#   2. target kiv_signed_packages builds build/windows/packages/signed/, whose
#      programs, setup program, Windows Installer package and zip members all
#      verify (osslsigncode), whose winget manifests are those of the signed
#      setup program and package
#      (tests/packages/winget.py) and whose SHA256SUMS matches;
#   3. the signed setup program installs and uninstalls under Wine, the
#      installed uninstaller signed too (tests/packages/windows.sh).
#   tests/packages/signed.sh
# Run after `cmake --build --preset windows`. Exits non-zero with a message
# on the first failure.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
fail_prefix='signed: FAILED: '
. scripts/lib.sh
. scripts/packages.sh
ensure_packages "$WINDOWS_PACKAGES" "$WINPKG_PACKAGES"

build=$repo/build/windows
signed=$build/packages/signed
record=$(sed -n 's/^KIV_VERSION_RECORD:INTERNAL=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

verified() { # file
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify" 2>&1 ||
    fail "$1 carries no signature that verifies: $(cat "$work/verify")"
}

# A certificate for code signing, good for a day, its key behind a password.
openssl req -x509 -newkey rsa:2048 -sha256 -days 1 -subj "/CN=Kiv test signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" -passout pass:kiv-test-password 2>/dev/null
printf 'kiv-test-password\n' >"$work/password"
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -passin pass:kiv-test-password \
  -out "$work/cert.p12" -passout "file:$work/password"
unset KIV_SIGN_CERTIFICATE KIV_SIGN_KEY KIV_SIGN_PASSWORD_FILE KIV_SIGN_TIMESTAMP_URL

# --- 1. The signing script --------------------------------------------------
program=$build/packages/stage/kiv.exe
[ -f "$program" ] || fail "$program is missing; build the windows preset first"
rc=0
scripts/sign.sh "$program" "$work/unsigned.exe" 2>"$work/err" || rc=$?
[ "$rc" -eq 1 ] || fail "sign.sh without a certificate exited $rc"
printf '%s\n' "sign.sh: KIV_SIGN_CERTIFICATE names no certificate: set it to a PKCS#12 file, or to a PEM certificate with KIV_SIGN_KEY" >"$work/want"
cmp -s "$work/want" "$work/err" || fail "sign.sh without a certificate said: $(cat "$work/err")"
[ ! -e "$work/unsigned.exe" ] || fail "sign.sh without a certificate wrote its output"

KIV_SIGN_CERTIFICATE=$work/cert.pem KIV_SIGN_KEY=$work/key.pem KIV_SIGN_PASSWORD_FILE=$work/password \
  scripts/sign.sh "$program" "$work/pem.exe"
verified "$work/pem.exe"
cp "$program" "$work/in-place.exe"
KIV_SIGN_CERTIFICATE=$work/cert.p12 KIV_SIGN_PASSWORD_FILE=$work/password scripts/sign.sh "$work/in-place.exe"
verified "$work/in-place.exe"
! osslsigncode verify -CAfile "$work/cert.pem" -in "$program" >/dev/null 2>&1 ||
  fail "the unsigned $program verifies"

# --- 2. The signed packages ---------------------------------------------------
KIV_SIGN_CERTIFICATE=$work/cert.p12 KIV_SIGN_PASSWORD_FILE=$work/password \
  cmake --build --preset windows --target kiv_signed_packages
setup=$signed/kiv-desktop-setup-$record.exe
zip=$signed/kiv-desktop-$record-portable.zip
msi=$signed/kiv-desktop-$record-x64.msi
for f in "$signed/stage/kiv-desktop.exe" "$signed/stage/kiv.exe" "$signed/tools/kiv-relaunch.exe" "$setup" "$msi"; do
  verified "$f"
done
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
verified "$work/zip/kiv-desktop.exe"
verified "$work/zip/kiv.exe"
/usr/bin/python3 tests/packages/winget.py validate "$signed/winget" "$setup" "$msi" ||
  fail "the signed setup program's winget manifests"
(cd "$signed" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match the signed packages"
[ "$(cut -d' ' -f3 "$signed/SHA256SUMS")" = "$(basename "$zip")
$(basename "$msi")
$(basename "$setup")
winget/Kiv.KivDesktop.installer.yaml
winget/Kiv.KivDesktop.locale.en-US.yaml
winget/Kiv.KivDesktop.yaml" ] || fail "SHA256SUMS lists: $(cut -d' ' -f3 "$signed/SHA256SUMS")"

# --- 3. Installed under Wine --------------------------------------------------
tests/packages/windows.sh "$signed" "$work/cert.pem"
echo "signed: all checks passed"
