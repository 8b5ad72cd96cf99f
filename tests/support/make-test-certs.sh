#!/usr/bin/env bash
# Makes the certificates of the local test servers in OUTDIR:
#   ca.pem                          a certificate authority made for this build
#   server.pem, server-key.pem      signed by it, for 127.0.0.1 and localhost
#   untrusted.pem, untrusted-key.pem  self-signed for the same names, trusted by
#                                   nobody (the TLS-failure path)
# Usage: make-test-certs.sh OUTDIR
set -euo pipefail

out=${1:?usage: make-test-certs.sh OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

days=3650
san="subjectAltName=IP:127.0.0.1,DNS:localhost"

# EC keys: generated instantly, supported by OpenSSL and Schannel alike.
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key "$work/ca-key.pem"
openssl req -x509 -new -key "$work/ca-key.pem" -sha256 -days "$days" \
  -subj "/CN=lumatra-swir test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$work/ca.pem"

key "$work/server-key.pem"
openssl req -new -key "$work/server-key.pem" -subj "/CN=127.0.0.1" -out "$work/server.csr"
cat >"$work/server.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
$san
EOF
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" \
  -CAcreateserial -sha256 -days "$days" -extfile "$work/server.ext" \
  -out "$work/server.pem" 2>/dev/null

key "$work/untrusted-key.pem"
openssl req -x509 -new -key "$work/untrusted-key.pem" -sha256 -days "$days" \
  -subj "/CN=127.0.0.1" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -addext "extendedKeyUsage=serverAuth" \
  -addext "$san" \
  -out "$work/untrusted.pem"

for f in ca.pem server.pem server-key.pem untrusted.pem untrusted-key.pem; do
  cp "$work/$f" "$out/$f"
done
