#!/bin/sh
# Signs a Windows program or setup program with Authenticode (SHA-256), with
# osslsigncode and the certificate that the environment names:
#   KIV_SIGN_CERTIFICATE    a PKCS#12 file (.p12, .pfx) with the certificate,
#                           its chain and its key; or a PEM file with the
#                           certificate and its chain
#   KIV_SIGN_KEY            the private key (PEM), when the certificate is PEM
#   KIV_SIGN_PASSWORD_FILE  a file that holds the key's password, if it has one
#                           (the password itself never goes on a command line)
#   KIV_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server, so the signature
#                           stays valid after the certificate expires
#   scripts/sign.sh IN [OUT]    signs IN into OUT (default: IN itself)
#   scripts/sign.sh --check     only checks that the environment can sign
# The build's target kiv_signed_packages runs it (cmake/WindowsPackages.cmake).
set -eu
fail_prefix='sign.sh: '
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"

check() {
  command -v osslsigncode >/dev/null ||
    fail "osslsigncode not found (apt-get install osslsigncode)"
  [ -n "${KIV_SIGN_CERTIFICATE:-}" ] ||
    fail "KIV_SIGN_CERTIFICATE names no certificate: set it to a PKCS#12 file, or to a PEM certificate with KIV_SIGN_KEY"
  [ -r "$KIV_SIGN_CERTIFICATE" ] || fail "cannot read the certificate $KIV_SIGN_CERTIFICATE"
  if grep -q -- '-----BEGIN' "$KIV_SIGN_CERTIFICATE" 2>/dev/null; then
    [ -n "${KIV_SIGN_KEY:-}" ] || fail "the certificate $KIV_SIGN_CERTIFICATE is PEM: KIV_SIGN_KEY must name its key"
    [ -r "$KIV_SIGN_KEY" ] || fail "cannot read the key $KIV_SIGN_KEY"
  fi
  [ -z "${KIV_SIGN_PASSWORD_FILE:-}" ] || [ -r "$KIV_SIGN_PASSWORD_FILE" ] ||
    fail "cannot read the password file $KIV_SIGN_PASSWORD_FILE"
}

check
[ "${1:-}" != --check ] || exit 0
case $# in 1 | 2) ;; *) fail "usage: scripts/sign.sh IN [OUT] | --check" ;; esac
in=$1
out=${2:-$1}

set -- -h sha256 -n Kiv
if grep -q -- '-----BEGIN' "$KIV_SIGN_CERTIFICATE" 2>/dev/null; then
  set -- "$@" -certs "$KIV_SIGN_CERTIFICATE" -key "$KIV_SIGN_KEY"
else
  set -- "$@" -pkcs12 "$KIV_SIGN_CERTIFICATE"
fi
[ -z "${KIV_SIGN_PASSWORD_FILE:-}" ] || set -- "$@" -readpass "$KIV_SIGN_PASSWORD_FILE"
[ -z "${KIV_SIGN_TIMESTAMP_URL:-}" ] || set -- "$@" -ts "$KIV_SIGN_TIMESTAMP_URL"

# osslsigncode writes a new file; it replaces OUT only once it is whole.
partial="$out.signing"
rm -f "$partial"
if ! osslsigncode sign "$@" -in "$in" -out "$partial" >"$partial.log" 2>&1; then
  cat "$partial.log" >&2
  rm -f "$partial" "$partial.log"
  fail "signing $in failed"
fi
rm -f "$partial.log"
mv -f "$partial" "$out"
