#!/usr/bin/env bash
# A site into one collector, on loopback, with the collector configuration of contrib/rsyslog/ as it
# is shipped (its certificates made by make-site-certs.sh):
#   - 10 forwarders at once, each with a store of its own, over RELP inside TLS with a workstation's
#     certificate, and over plain RELP on 127.0.0.1: entries per second until every entry is in its
#     file;
#   - forward over plain TCP while the collector is killed (SIGKILL) during a backlog: the entries
#     that never arrive, and their bytes on the wire.
#   scripts/bench-forward-site.sh [ENTRIES_PER_STORE]     (default 50000)
# LOGDB_BUILD_DIR chooses the build (default build-bench-forward, a Release build made here);
# TMPDIR the file system of the stores and the collector (default /tmp); FORWARDERS (default 10);
# TCP_ENTRIES (default 200000) and TCP_KILLS (default 3) for the TCP run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

entries=${1:-50000}
forwarders=${FORWARDERS:-10}
tcp_entries=${TCP_ENTRIES:-200000}
tcp_kills=${TCP_KILLS:-3}
build=${LOGDB_BUILD_DIR:-build-bench-forward}
if [ -z "${LOGDB_BUILD_DIR:-}" ]; then
  scripts/install-deps.sh python3
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target logdb_cli >/dev/null
fi
logdb="$root/$build/tools/logdb"
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-bench-site-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
unset LOGDB_KEY LOGDB_KEY_FILE PAGER

now() { date +%s.%N; }
rate() { python3 -c "import sys; n, a, b = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]); print(int(n / (b - a)))" "$@"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# Waits until the command prints a number >= the target (checked every 50 ms, at most 10 min).
wait_count() {
  local target=$1; shift
  for _ in $(seq 12000); do
    [ "$("$@" 2>/dev/null || echo 0)" -ge "$target" ] && return 0
    sleep 0.05
  done
  echo "bench-forward-site: timed out waiting for $target" >&2
  return 1
}
store_jsonl() {
  python3 -c "
import json, sys
for i in range(int(sys.argv[1])):
    print(json.dumps({'time': 1798000000 + i, 'event': 'motion detect' if i % 3 == 0 else 'start play',
                      'user': '' if i % 3 == 0 else 'operator%d' % (i % 4), 'device_id': 'IPC-%03d' % (i % 50),
                      'device_name': 'Gate camera %d' % (i % 50), 'channel_id': 'IPC-%03d-CH01' % (i % 50),
                      'channel_name': 'Main gate', 'note': 'motion in zone %d' % (i % 8)}))
" "$1"
}

# The site's certificates and the collector: the shipped file on free ports, its files in here.
COLLECTOR=collector.test bash "$root/contrib/rsyslog/make-site-certs.sh" tls ws-1 >/dev/null
relp_tls_port=$(free_port); tls_port=$(free_port); relp_port=$(free_port); tcp_port=$(free_port)
mkdir -p collector/work collector/out
sed -e "s|port=\"2514\"|port=\"$relp_tls_port\" address=\"127.0.0.1\"|" \
    -e "s|port=\"6514\"|port=\"$tls_port\" address=\"127.0.0.1\"|" \
    -e "s|port=\"20514\"|port=\"$relp_port\"|" -e "s|port=\"10514\"|port=\"$tcp_port\"|" \
    -e "s|/var/log/logdb/|$work/collector/out/|" -e "s|/etc/rsyslog-logdb/|$work/tls/|g" \
    "${COLLECTOR_CONF:-$root/contrib/rsyslog/logdb-collector.conf}" > collector/logdb.conf
printf 'global(workDirectory="%s")\ninclude(file="%s")\n' "$work/collector/work" "$work/collector/logdb.conf" \
  > collector/rsyslog.conf
rsyslogd -N1 -f collector/rsyslog.conf >/dev/null 2>&1 || { rsyslogd -N1 -f collector/rsyslog.conf; exit 1; }
lines() { find collector/out -type f -exec cat {} + | wc -l; }
start_collector() {
  rsyslogd -n -f collector/rsyslog.conf -i "$work/collector/work/pid" 2>>collector/err &
  pids+=($!)
  collector=$!
  for _ in $(seq 1500); do listening "$relp_port" && listening "$relp_tls_port" && listening "$tcp_port" && return 0; sleep 0.02; done
  echo "bench-forward-site: the collector did not start: $(cat collector/err)" >&2
  exit 1
}

# The stores, one per forwarder, each its own path (and so its own identity).
store_jsonl "$entries" > store.jsonl
for i in $(seq "$forwarders"); do
  mkdir -p "ws$i"
  "$logdb" --dir "ws$i" import store.jsonl >/dev/null 2>&1
done

site_rate() {  # name, forward's transport options...
  local name=$1; shift
  rm -f collector/out/* ws*/fwd.cursor
  start_collector
  local t0 t1 fws=()
  t0=$(now)
  for i in $(seq "$forwarders"); do
    "$logdb" --dir "ws$i" forward --cursor-file "ws$i/fwd.cursor" "$@" 2>"ws$i/fwd.err" &
    pids+=($!)
    fws+=($!)
  done
  wait_count $((entries * forwarders)) lines
  t1=$(now)
  for p in "${fws[@]}"; do kill -TERM "$p"; wait "$p" || true; done
  kill -TERM "$collector"; wait "$collector" || true
  rate $((entries * forwarders)) "$t0" "$t1"
}
relp_tls_rate=$(site_rate "RELP over TLS" --to "127.0.0.1:$relp_tls_port" --relp --tls --ca tls/ca.pem \
  --tls-name collector.test --cert tls/ws-1.pem --key tls/ws-1.key)
relp_rate=$(site_rate RELP --to "127.0.0.1:$relp_port" --relp)
printf '%-64s %10s\n' "$forwarders stores of $entries entries, on $(df -PT "$work" | awk 'NR==2 {print $2}')" "entries/s"
printf '%-64s %10s\n' "$forwarders x forward --relp --tls into one collector" "$relp_tls_rate"
printf '%-64s %10s\n' "$forwarders x forward --relp (127.0.0.1) into one collector" "$relp_rate"

# TCP during a backlog: the collector killed (SIGKILL) each time another part of the store has
# arrived, then started again; the forwarder goes on by itself. What never arrives is what the
# socket buffers and the collector held when it died.
mkdir -p tcp
store_jsonl "$tcp_entries" > tcp.jsonl
"$logdb" --dir tcp import tcp.jsonl >/dev/null 2>&1
cursor_id() { head -1 "$1"; }
# The bytes of each entry on the wire (its octet count and the message), from a run into a listener
# that only counts them.
count_port=$(free_port)
python3 - "$count_port" "$tcp_entries" > tcp/sizes <<'PY' &
import re, socket, sys
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(1)
want, sizes = int(sys.argv[2]), {}
while len(sizes) < want:  # a connection that only looked whether the port listens is not the forwarder
  conn, _ = srv.accept()
  buf = b""
  while len(sizes) < want:
    data = conn.recv(1 << 20)
    if not data:
        break
    buf += data
    while True:
        sp = buf.find(b" ")
        if sp < 0 or len(buf) < sp + 1 + int(buf[:sp]):
            break
        n = int(buf[:sp]); msg = buf[sp + 1:sp + 1 + n]; buf = buf[sp + 1 + n:]
        sizes[int(re.search(rb' id="(\d+)"', msg).group(1))] = sp + 1 + n
for k, v in sizes.items():
    print(k, v)
PY
pids+=($!)
counter=$!
for _ in $(seq 500); do listening "$count_port" && break; sleep 0.02; done
"$logdb" --dir tcp forward --to "127.0.0.1:$count_port" 2>/dev/null &
pids+=($!)
fw=$!
wait "$counter" || true
kill -TERM "$fw" 2>/dev/null || true; wait "$fw" 2>/dev/null || true

rm -f collector/out/* tcp/fwd.cursor
start_collector
"$logdb" --dir tcp forward --to "127.0.0.1:$tcp_port" --cursor-file tcp/fwd.cursor 2>tcp/fwd.err &
pids+=($!)
fw=$!
for k in $(seq "$tcp_kills"); do
  wait_count $((tcp_entries * k / (tcp_kills + 1))) lines
  kill -9 "$collector"; wait "$collector" 2>/dev/null || true
  start_collector
done
wait_count "$tcp_entries" cursor_id tcp/fwd.cursor
# Everything the collector took is in its files once their count stops growing.
before=-1
while [ "$(lines)" != "$before" ]; do before=$(lines); sleep 1; done
kill -TERM "$fw"; wait "$fw" || true
kill -TERM "$collector"; wait "$collector" || true
read -r tcp_lost tcp_lost_bytes tcp_bytes < <(python3 - "$tcp_entries" tcp/sizes collector/out <<'PY'
import json, os, sys
n, sizes = int(sys.argv[1]), {}
for line in open(sys.argv[2]):
    k, v = line.split(); sizes[int(k)] = int(v)
got = set()
for name in os.listdir(sys.argv[3]):
    for line in open(os.path.join(sys.argv[3], name)):
        got.add(json.loads(line)["id"])
lost = [i for i in range(1, n + 1) if i not in got]
print(len(lost), sum(sizes.get(i, 0) for i in lost), sum(sizes.values()))
PY
)

printf '%s\n' "forward over TCP, $tcp_entries entries ($tcp_bytes bytes on the wire), collector killed $tcp_kills times:"
printf '  %s entries lost, %s bytes\n' "$tcp_lost" "$tcp_lost_bytes"
