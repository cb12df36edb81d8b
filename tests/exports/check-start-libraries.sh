#!/usr/bin/env bash
# Checks that the logdb tool starts without the libraries only forward and --central use: GnuTLS
# is opened when forward first connects with TLS, libpq when --central first reads the site's
# table, so none of them nor anything that pulls them in may be among the libraries the dynamic
# loader maps at the tool's start.
# usage: check-start-libraries.sh PROGRAM
set -euo pipefail
bin=$1
loaded=$(ldd "$bin" | awk '{print $1}')
found=$(printf '%s\n' "$loaded" | grep -E '^lib(gnutls|pq)\.so' || true)
if [ -n "$found" ]; then
  echo "$(basename "$bin") loads at its start: $(echo $found)"
  exit 1
fi
echo "ok  $(basename "$bin") starts with $(printf '%s\n' "$loaded" | grep -c .) libraries, none of forward's or libpq"
