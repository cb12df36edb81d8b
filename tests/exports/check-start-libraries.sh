#!/usr/bin/env bash
# Checks that the logdb tool starts without the library only forward uses: GnuTLS is opened when
# forward first connects with TLS, so neither it nor anything that pulls it in may be among the
# libraries the dynamic loader maps at the tool's start.
# usage: check-start-libraries.sh PROGRAM
set -euo pipefail
bin=$1
loaded=$(ldd "$bin" | awk '{print $1}')
found=$(printf '%s\n' "$loaded" | grep -E '^libgnutls\.so' || true)
if [ -n "$found" ]; then
  echo "$(basename "$bin") loads at its start: $(echo $found)"
  exit 1
fi
echo "ok  $(basename "$bin") starts with $(printf '%s\n' "$loaded" | grep -c .) libraries, none of forward's"
