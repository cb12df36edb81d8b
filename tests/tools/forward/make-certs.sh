#!/usr/bin/env bash
# Makes, in DIR, a CA of its own and a certificate it signs for the collector:
#   ca.pem, collector.pem, collector.key (for NAME, default collector.test), two for a workstation,
#   workstation.pem/.key and client.pem/.key (workstation.test), and a second CA, other-ca.pem, that
#   signed nothing the collector holds, with other-workstation.pem/.key signed by it. For tests only;
#   made anew each time.
set -euo pipefail
dir=$1
name=${2:-collector.test}
mkdir -p "$dir"
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=logdb test CA" 2>/dev/null
key other-ca.key
openssl req -x509 -new -key other-ca.key -out other-ca.pem -days 2 -subj "/CN=logdb other CA" 2>/dev/null
key collector.key
openssl req -new -key collector.key -out collector.csr -subj "/CN=$name" 2>/dev/null
printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$name" > collector.ext
openssl x509 -req -in collector.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out collector.pem -days 2 \
  -extfile collector.ext 2>/dev/null
# A workstation's certificate, signed by the CA given (ca or other-ca).
client() {
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=workstation.test" 2>/dev/null
  printf 'subjectAltName=DNS:workstation.test\nextendedKeyUsage=clientAuth\n' > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days 2 \
    -extfile "$1.ext" 2>/dev/null
}
client workstation ca
client client ca
client other-workstation other-ca
chmod 600 ./*.key
