#!/usr/bin/env bash
# logdb.exe forward --tls under Wine (Schannel) into rsyslog's imtcp with GnuTLS on 127.0.0.1, which
# asks every sender for a certificate signed by the site's CA (authMode x509/certvalid). rsyslog
# runs on Linux only, so this runs there and starts logdb.exe through the build's wine-run.sh.
#   ForwardSchannel_test.sh WINE_RUN LOGDB_EXE CASE
# CASE:
#   delivers    with the CA and a workstation certificate every entry arrives once
#   refused     a name the collector's certificate does not carry, another CA, or none (the
#               system's roots, which do not hold the site's CA): exit code 1, one line that says
#               so, and nothing in
#   no-cert     no workstation certificate where the collector asks for one: nothing in
# Exit code 77 (a skip) when rsyslogd or its GnuTLS driver is missing.
set -euo pipefail
wine_run=$1
exe=$2
case_name=$3
entries=300

if ! command -v rsyslogd >/dev/null 2>&1 || ! command -v openssl >/dev/null 2>&1; then
  echo "rsyslogd and openssl are needed (scripts/install-deps.sh installs them)"
  exit 77
fi
if ! ls /usr/lib/x86_64-linux-gnu/rsyslog/lmnsd_gtls.so /usr/lib/rsyslog/lmnsd_gtls.so >/dev/null 2>&1 &&
  ! find /usr/lib -name lmnsd_gtls.so -print -quit 2>/dev/null | grep -q .; then
  echo "rsyslog's GnuTLS driver is needed (rsyslog-gnutls)"
  exit 77
fi

# shellcheck source=forward/wine-collector.sh
source "$(dirname "$0")/forward/wine-collector.sh" logdb-schannel

# The site: a CA, the collector's certificate for collector.test, a workstation's, and another CA
# that signed nothing here; an EC key besides. RSA throughout: Windows' TLS under Wine offers only
# an RSA key of the workstation's, and Wine's check of a chain signed with P-256 refuses a valid
# signature now and then.
tls=$dir/tls
mkdir -p "$tls" "$dir/work" "$dir/out" "$dir/log"
(
  cd "$tls"
  rsa_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }
  rsa_key ca.key
  openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=logdb test CA" 2>/dev/null
  rsa_key other-ca.key
  openssl req -x509 -new -key other-ca.key -out other-ca.pem -days 2 -subj "/CN=logdb other CA" 2>/dev/null
  sign() { # NAME EXTENSIONS
    openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
    printf '%s\n' "$2" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
      -extfile "$1.ext" 2>/dev/null
  }
  rsa_key collector.test.key
  sign collector.test $'subjectAltName=DNS:collector.test\nextendedKeyUsage=serverAuth'
  rsa_key workstation.key
  sign workstation 'extendedKeyUsage=clientAuth'
  rsa_key other-workstation.key
  openssl rsa -in other-workstation.key -traditional -out other-workstation.rsa.key 2>/dev/null
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key 2>/dev/null
)

# The collector: TLS on the free port, each message's raw text as one line.
cat >"$dir/rsyslog.conf" <<EOF
global(workDirectory="$dir/work")
module(load="imtcp")
input(type="imtcp" port="$port" address="127.0.0.1" ruleset="collect"
      streamDriver.name="gtls" streamDriver.mode="1" streamDriver.authMode="x509/certvalid"
      streamDriver.CAFile="$tls/ca.pem" streamDriver.CertFile="$tls/collector.test.pem"
      streamDriver.KeyFile="$tls/collector.test.key")
template(name="raw" type="string" string="%rawmsg%\n")
ruleset(name="collect") {
  action(type="omfile" file="$dir/out/entries" template="raw")
}
EOF
rsyslogd -n -f "$dir/rsyslog.conf" -i "$dir/work/rsyslogd.pid" >"$dir/rsyslogd.out" 2>"$dir/rsyslogd.err" &
rsyslog_pid=$!
wait_for 30 listening || fail "rsyslogd does not listen on $port"

# The store: a session of the demo, written by the Windows tool.
"$wine_run" "$exe" --dir "$(win "$dir/log/")" demo --entries "$entries" --threads 1 >"$dir/demo.out" 2>&1 ||
  fail "demo: $(cat "$dir/demo.out")"

forward_args=(--dir "$(win "$dir/log/")" forward --to "127.0.0.1:$port" --tls --tls-name collector.test)
client_cert=(--cert "$(win "$tls/workstation.pem")" --key "$(win "$tls/workstation.key")")
ids() { [ -f "$dir/out/entries" ] && grep -o ' id="[0-9]*"' "$dir/out/entries" | tr -dc '0-9\n'; }
arrived() { [ "$(ids | sort -un | wc -l)" -ge "$entries" ]; }
# Whether forward has ended (it ends only on an error here).
ended() { ! kill -0 "$forward_pid" 2>/dev/null; }
arrived_or_ended() { arrived || ended; }

case "$case_name" in
delivers)
  "$wine_run" "$exe" "${forward_args[@]}" --ca "$(win "$tls/ca.pem")" "${client_cert[@]}" \
    2>"$dir/forward.err" &
  forward_pid=$!
  wait_for 120 arrived_or_ended || true
  ended && fail "forward ended: $(ids | sort -un | wc -l) of $entries entries arrived"
  arrived || fail "$(ids | sort -un | wc -l) of $entries entries arrived"
  kill -9 "$forward_pid"
  wait "$forward_pid" 2>/dev/null || true
  forward_pid=
  [ "$(ids | sort -n | uniq -d | wc -l)" -eq 0 ] || fail "entries arrived twice: $(ids | sort -n | uniq -d | head)"
  [ "$(ids | sort -un | tr '\n' ' ')" = "$(seq 1 "$entries" | tr '\n' ' ')" ] || fail "the ids are not 1 to $entries"
  ;;
refused)
  # name | CA file (none: the system's roots) | what the line says
  n=0
  while IFS='|' read -r what name ca says; do
    ca_args=()
    [ -z "$ca" ] || ca_args=(--ca "$(win "$tls/$ca")")
    rc=0
    n=$((n + 1))
    "$wine_run" "$exe" --dir "$(win "$dir/log/")" forward --to "127.0.0.1:$port" --tls --tls-name "$name" \
      "${ca_args[@]}" "${client_cert[@]}" 2>"$dir/forward.err.$n" || rc=$?
    err=$(grep -v '^logdb: forwarding ' "$dir/forward.err.$n" || true)
    [ "$rc" -eq 1 ] || fail "$what: exit code $rc, not 1"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: not one line: $err"
    case "$err" in
    *"certificate is refused for the name $name: $says"*) ;;
    *) fail "$what: the line does not say '$says': $err" ;;
    esac
    [ ! -s "$dir/out/entries" ] || fail "$what: entries arrived"
  done <<EOF
another name than the certificate's|other.test|ca.pem|it does not carry that name
a certificate of another CA|collector.test|other-ca.pem|it is not signed by a CA of the --ca file
no CA file: the system's roots|collector.test||no root the system trusts signed it
EOF
  # The workstation's own files are refused before anything is sent: certificate | key | what the
  # line says.
  while IFS='|' read -r what cert key says; do
    rc=0
    n=$((n + 1))
    "$wine_run" "$exe" "${forward_args[@]}" --ca "$(win "$tls/ca.pem")" --cert "$(win "$tls/$cert")" \
      --key "$(win "$tls/$key")" 2>"$dir/forward.err.$n" || rc=$?
    err=$(grep -v '^logdb: forwarding ' "$dir/forward.err.$n" || true)
    [ "$rc" -eq 1 ] || fail "$what: exit code $rc, not 1"
    [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: not one line: $err"
    case "$err" in
    *"--cert $(win "$tls/$cert") / --key $(win "$tls/$key"): "*"$says"*) ;;
    *) fail "$what: the line does not say '$says': $err" ;;
    esac
  done <<EOF
an EC key|workstation.pem|ec.key|an EC key
the key of another certificate|workstation.pem|other-workstation.key|the key is not the certificate's
a PKCS#1 key of another certificate|workstation.pem|other-workstation.rsa.key|the key is not the certificate's
EOF
  [ ! -s "$dir/out/entries" ] || fail "entries arrived"
  ;;
no-cert)
  "$wine_run" "$exe" "${forward_args[@]}" --ca "$(win "$tls/ca.pem")" 2>"$dir/forward.err" &
  forward_pid=$!
  # The collector ends the handshake: forward says so and tries again, and nothing arrives.
  said_trying_again() { grep -q 'trying again' "$dir/forward.err" 2>/dev/null; }
  wait_for 120 said_trying_again || fail "forward does not say the collector ended the connection"
  kill -9 "$forward_pid"
  wait "$forward_pid" 2>/dev/null || true
  forward_pid=
  [ ! -s "$dir/out/entries" ] || fail "$(ids | wc -l) entries arrived without a workstation certificate"
  ;;
*)
  fail "no such case"
  ;;
esac
echo "ok ($case_name)"
