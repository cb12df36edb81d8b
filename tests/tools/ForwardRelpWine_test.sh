#!/usr/bin/env bash
# logdb.exe forward --relp under Wine into rsyslog's imrelp on 127.0.0.1: over TCP (Winsock) with
# the collector killed twice during a backlog, and inside TLS (Schannel) into an imrelp that asks
# for the workstation's certificate. rsyslog runs on Linux only, so this runs there and starts
# logdb.exe through the build's wine-run.sh.
#   ForwardRelpWine_test.sh WINE_RUN LOGDB_EXE CASE
# CASE:
#   kills   a backlog of 20,000 while the collector is killed twice and started again, and forward
#           stopped by Ctrl-C once during it and started again: every entry arrives, what arrives
#           twice is at most the window at each kill, and each stop leaves the cursor at the last
#           entry the collector holds
#   tls     RELP inside TLS with the collector checking the workstation's certificate for its name:
#           1,000 of 1,000 arrive with the site's certificate, none without one
# Exit code 77 (a skip) when rsyslogd, its RELP input or (for tls) its GnuTLS driver is missing.
set -euo pipefail
wine_run=$1
exe=$2
case_name=$3
batch=256 # a window of 128

if ! command -v rsyslogd >/dev/null 2>&1 || ! command -v openssl >/dev/null 2>&1; then
  echo "rsyslogd and openssl are needed (scripts/install-deps.sh installs them)"
  exit 77
fi
if ! find /usr/lib -name imrelp.so -print -quit 2>/dev/null | grep -q .; then
  echo "rsyslog's RELP input is needed (rsyslog-relp)"
  exit 77
fi

# shellcheck source=forward/wine-collector.sh
source "$(dirname "$0")/forward/wine-collector.sh" logdb-relp-wine
mkdir -p "$dir/work" "$dir/out" "$dir/log"

# The collector: imrelp with the input's extra parameters ($1), each message's raw text as one line.
# The ruleset runs in imrelp's thread (a direct queue), so an entry is in the file before its
# acknowledgement and a kill loses none the forwarder was told of.
starts=0
start_collector() {
  cat >"$dir/rsyslog.conf" <<EOF
global(workDirectory="$dir/work")
module(load="imrelp")
input(type="imrelp" port="$port" address="127.0.0.1" ruleset="collect" $1)
template(name="raw" type="string" string="%rawmsg%\n")
ruleset(name="collect" queue.type="Direct") {
  action(type="omfile" file="$dir/out/entries" template="raw")
}
EOF
  starts=$((starts + 1))
  rsyslogd -n -f "$dir/rsyslog.conf" -i "$dir/work/rsyslogd.pid" >"$dir/rsyslogd.out" \
    2>"$dir/rsyslogd.err.$starts" &
  rsyslog_pid=$!
  wait_for 30 listening || fail "rsyslogd does not listen on $port"
}
kill_collector() {
  kill -9 "$rsyslog_pid"
  wait "$rsyslog_pid" 2>/dev/null || true
  rsyslog_pid=
}

# The store: $1 entries imported by the Windows tool (in transactions: a second, where a host's
# entries one by one would take the case's whole time under Wine).
make_store() {
  seq 1 "$1" | awk '{ printf "{\"event\":1,\"user\":\"operator\",\"note\":\"entry %d\"}\n", $1 }' >"$dir/entries.json"
  "$wine_run" "$exe" --dir "$(win "$dir/log/")" import "$(win "$dir/entries.json")" </dev/null >"$dir/import.out" 2>&1 ||
    fail "import: $(cat "$dir/import.out")"
}

ids() { [ -f "$dir/out/entries" ] && grep -o ' id="[0-9]*"' "$dir/out/entries" | tr -dc '0-9\n'; }
lines() { [ -f "$dir/out/entries" ] && wc -l <"$dir/out/entries" || echo 0; }
ended() { ! kill -0 "$forward_pid" 2>/dev/null; }
# Starts forward in the background with the arguments given, its errors into forward.err.$runs.
runs=0
start_forward() {
  runs=$((runs + 1))
  "$wine_run" "$exe" --dir "$(win "$dir/log/")" forward --to "127.0.0.1:$port" --relp --batch "$batch" \
    --cursor-file "$(win "$dir/cursor")" "$@" 2>"$dir/forward.err.$runs" &
  forward_pid=$!
}
# Stops forward as a console's Ctrl-C does: Wine turns SIGINT into the console's control event.
stop_forward() {
  kill -INT "$forward_pid"
  local rc=0
  wait "$forward_pid" || rc=$?
  forward_pid=
  [ "$rc" -eq 0 ] || fail "forward ended with exit code $rc after Ctrl-C"
}

case "$case_name" in
kills)
  entries=20000
  make_store "$entries"
  start_collector ""
  start_forward
  for at in 6000 13000; do
    reached() { [ "$(lines)" -ge "$at" ] || ended; }
    wait_for 120 reached || fail "$(lines) lines arrived, waited for $at"
    ended && fail "forward ended: $(lines) lines arrived"
    kill_collector
    # A kill after the last entry would show nothing.
    [ "$(ids | sort -un | wc -l)" -lt "$entries" ] || fail "every entry was in before the kill at $at lines"
    start_collector ""
  done
  # A stop while entries are on their way waits for their acknowledgements: the cursor names the
  # newest entry the collector holds, and every one before it is there.
  at=16000
  wait_for 120 reached || fail "$(lines) lines arrived, waited for $at"
  ended && fail "forward ended: $(lines) lines arrived"
  stop_forward
  cursor=$(head -n 1 "$dir/cursor")
  newest=$(ids | sort -n | tail -1)
  [ "$cursor" = "$newest" ] || fail "stopped at $(lines) lines: the cursor says $cursor, the newest entry in is $newest"
  [ "$(ids | sort -un | wc -l)" -eq "$cursor" ] || fail "the cursor says $cursor, but not every entry up to it is in"
  start_forward
  all_arrived() { [ "$(ids | sort -un | wc -l)" -ge "$entries" ] || ended; }
  wait_for 120 all_arrived || true
  ended && fail "forward ended: $(ids | sort -un | wc -l) of $entries entries arrived"
  [ "$(ids | sort -un | wc -l)" -ge "$entries" ] || fail "$(ids | sort -un | wc -l) of $entries entries arrived"
  stop_forward
  grep -q "from id $((cursor + 1))\$" "$dir/forward.err.2" || fail "the second run does not start after the cursor"
  [ "$(ids | sort -un | tr '\n' ' ')" = "$(seq 1 "$entries" | tr '\n' ' ')" ] || fail "the ids are not 1 to $entries"
  duplicates=$(($(ids | wc -l) - entries))
  echo "RELP under Wine, a backlog of $entries, 2 kills of rsyslog, window $((batch / 2)): $duplicates duplicates; Ctrl-C at id $cursor"
  [ "$duplicates" -le $((2 * batch / 2)) ] || fail "$duplicates duplicates, more than 2 windows of $((batch / 2))"
  [ "$(head -n 1 "$dir/cursor")" = "$entries" ] || fail "the cursor says $(head -n 1 "$dir/cursor"), not $entries"
  ;;
tls)
  if ! find /usr/lib -name lmnsd_gtls.so -print -quit 2>/dev/null | grep -q .; then
    echo "rsyslog's GnuTLS driver is needed (rsyslog-gnutls)"
    exit 77
  fi
  entries=1000
  # The site's CA, the collector's certificate for collector.test and a workstation's for
  # workstation.test. RSA: Wine's check of a chain signed with P-256 refuses a valid signature now
  # and then.
  tls=$dir/tls
  mkdir -p "$tls"
  (
    cd "$tls"
    rsa_key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }
    rsa_key ca.key
    openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=logdb test CA" 2>/dev/null
    sign() { # NAME EXTENSIONS
      rsa_key "$1.key"
      openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
      printf '%s\n' "$2" >"$1.ext"
      openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
        -extfile "$1.ext" 2>/dev/null
    }
    sign collector.test $'subjectAltName=DNS:collector.test\nextendedKeyUsage=serverAuth'
    sign workstation.test $'subjectAltName=DNS:workstation.test\nextendedKeyUsage=clientAuth'
  )
  make_store "$entries"
  start_collector "tls=\"on\" tls.caCert=\"$tls/ca.pem\" tls.myCert=\"$tls/collector.test.pem\"
      tls.myPrivKey=\"$tls/collector.test.key\" tls.authMode=\"name\" tls.permittedPeer=[\"workstation.test\"]"
  tls_args=(--tls --tls-name collector.test --ca "$(win "$tls/ca.pem")")

  # Without a workstation certificate the collector ends the session: forward says so, tries
  # again, and nothing arrives.
  start_forward "${tls_args[@]}"
  said_trying_again() { grep -q 'trying again' "$dir/forward.err.$runs" 2>/dev/null || ended; }
  wait_for 60 said_trying_again || fail "forward does not say the collector ended the session"
  ended && fail "forward without a certificate ended"
  stop_forward
  [ ! -s "$dir/out/entries" ] || fail "$(lines) entries arrived without a workstation certificate"
  rm -f "$dir/cursor"

  start_forward "${tls_args[@]}" --cert "$(win "$tls/workstation.test.pem")" --key "$(win "$tls/workstation.test.key")"
  all_arrived() { [ "$(ids | sort -un | wc -l)" -ge "$entries" ] || ended; }
  wait_for 60 all_arrived || true
  ended && fail "forward ended: $(ids | sort -un | wc -l) of $entries entries arrived"
  [ "$(ids | sort -un | wc -l)" -ge "$entries" ] || fail "$(ids | sort -un | wc -l) of $entries entries arrived"
  stop_forward
  [ "$(ids | tr '\n' ' ')" = "$(seq 1 "$entries" | tr '\n' ' ')" ] || fail "the ids are not 1 to $entries, once each"
  [ "$(head -n 1 "$dir/cursor")" = "$entries" ] || fail "the cursor says $(head -n 1 "$dir/cursor"), not $entries"
  ;;
*)
  fail "no such case"
  ;;
esac
echo "ok ($case_name)"
