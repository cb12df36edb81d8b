#!/usr/bin/env bash
# Makes a site's certificates for forwarding with openssl, into DIR:
#   ca.pem, ca.key               the site's CA (keep ca.key off the collector, somewhere safe)
#   collector.pem, collector.key the collector's, for the name in $COLLECTOR (default: hostname -f)
#   WORKSTATION.pem, .key        one per workstation named, for its forwarder's --cert and --key
# Run it again with more names to add workstations: a CA or a collector's certificate that is
# there already is kept, so the certificates made before stay valid.
#   usage: [COLLECTOR=collector.site] make-site-certs.sh DIR WORKSTATION...
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: [COLLECTOR=name] $0 DIR WORKSTATION..." >&2
  exit 2
fi
dir=$1
shift
collector=${COLLECTOR:-$(hostname -f 2>/dev/null || hostname)}
for name in "$collector" "$@"; do
  # A name becomes a file name and a certificate's subject: letters, digits, dots and dashes only.
  if ! [[ $name =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]] || [ "$name" = ca ] || [ "$name" = collector ]; then
    echo "$0: '$name' is no name for a certificate (letters, digits, dots and dashes; not ca or collector)" >&2
    exit 2
  fi
done
mkdir -p "$dir"
umask 077
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# RSA keys: the Windows forwarder (Schannel) takes a workstation's key only as RSA, and RSA chains
# are what every TLS stack on the site checks alike. 3072 bits for the CA, which lives ten years;
# 2048 for the certificates it signs, which live 825 days.
key() { openssl genpkey -algorithm RSA -pkeyopt "rsa_keygen_bits:${2:-2048}" -out "$1" 2>/dev/null; }
# The name as subjectAltName: an IP address as one, any other name as DNS.
san() { if [[ $1 =~ ^[0-9.]+$ || $1 == *:* ]]; then echo "IP:$1"; else echo "DNS:$1"; fi; }
# sign NAME FILE_BASE USAGE: a certificate for NAME signed by the site's CA.
sign() {
  local name=$1 base=$2 usage=$3
  key "$tmp/$base.key"
  openssl req -new -key "$tmp/$base.key" -out "$tmp/$base.csr" -subj "/CN=$name" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=%s\nsubjectAltName=%s\n' \
    "$usage" "$(san "$name")" > "$tmp/$base.ext"
  openssl x509 -req -in "$tmp/$base.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -CAserial "$dir/ca.srl" -out "$tmp/$base.pem" -days 825 -sha256 -extfile "$tmp/$base.ext" 2>/dev/null
  mv "$tmp/$base.key" "$dir/$base.key"
  chmod 644 "$tmp/$base.pem"
  mv "$tmp/$base.pem" "$dir/$base.pem"
  echo "made $dir/$base.pem and $dir/$base.key for $name"
}

if [ ! -f "$dir/ca.pem" ] || [ ! -f "$dir/ca.key" ]; then
  key "$tmp/ca.key" 3072
  openssl req -x509 -new -key "$tmp/ca.key" -out "$tmp/ca.pem" -days 3650 -sha256 -subj "/CN=logdb site CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  mv "$tmp/ca.key" "$dir/ca.key"
  chmod 644 "$tmp/ca.pem"
  mv "$tmp/ca.pem" "$dir/ca.pem"
  echo "made the site's CA $dir/ca.pem (keep $dir/ca.key safe: it signs every certificate of the site)"
fi
if [ ! -f "$dir/collector.pem" ] || [ ! -f "$dir/collector.key" ]; then
  # serverAuth for the workstations, clientAuth for an onward RELP connection of its own.
  sign "$collector" collector serverAuth,clientAuth
fi
for ws in "$@"; do
  sign "$ws" "$ws" clientAuth
done
