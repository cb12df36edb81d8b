#!/usr/bin/env bash
# Entries per second that logdb forward passes to a real rsyslog on loopback (RELP and TCP, into the
# collector configuration of contrib/rsyslog/), against the rate follow -o json reaches to
# /dev/null and the rate a host sustains writing through the library.
#   scripts/bench-forward.sh [ENTRIES]     (default 200000)
# LOGDB_BUILD_DIR chooses the build (default build-bench-forward, a Release build made here); TMPDIR
# the file system of the store and the collector (default /tmp). HOST_ENTRIES (default 2000) are
# written through the library to measure its rate.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

entries=${1:-200000}
host_entries=${HOST_ENTRIES:-2000}
build=${LOGDB_BUILD_DIR:-build-bench-forward}
if [ -z "${LOGDB_BUILD_DIR:-}" ]; then
  scripts/install-deps.sh python3
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target logdb_cli >/dev/null
fi
logdb="$root/$build/tools/logdb"
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-bench-forward-XXXXXX")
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
# Waits until the command prints a number >= the target (checked every 20 ms, at most 10 min).
wait_count() {
  local target=$1; shift
  for _ in $(seq 30000); do
    [ "$("$@" 2>/dev/null || echo 0)" -ge "$target" ] && return 0
    sleep 0.02
  done
  echo "bench-forward: timed out waiting for $target" >&2
  return 1
}

# The library's sustained rate: one entry at a time through the host's interface (add --from-file).
python3 -c "
import json, sys
for i in range(int(sys.argv[1])):
    print(json.dumps({'time': 1798000000 + i, 'event': 'start play', 'user': 'operator1',
                      'device_id': 'IPC-%03d' % (i % 50), 'device_name': 'Gate camera', 'note': 'entry %d' % i}))
" "$host_entries" > host.jsonl
mkdir -p hostdir
t0=$(now)
"$logdb" --dir hostdir add --from-file host.jsonl >/dev/null
t1=$(now)
host_rate=$(rate "$host_entries" "$t0" "$t1")

# The store that is forwarded, written in bulk.
python3 -c "
import json, sys
for i in range(int(sys.argv[1])):
    print(json.dumps({'time': 1798000000 + i, 'event': 'motion detect' if i % 3 == 0 else 'start play',
                      'user': '' if i % 3 == 0 else 'operator%d' % (i % 4), 'device_id': 'IPC-%03d' % (i % 50),
                      'device_name': 'Gate camera %d' % (i % 50), 'channel_id': 'IPC-%03d-CH01' % (i % 50),
                      'channel_name': 'Main gate', 'note': 'motion in zone %d' % (i % 8)}))
" "$entries" > store.jsonl
"$logdb" import store.jsonl >/dev/null

# follow -o json to /dev/null, from the first entry: timed until its cursor names the last.
t0=$(now)
"$logdb" follow -o json --cursor-file follow.cursor >/dev/null &
pids+=($!)
wait_count "$entries" head -1 follow.cursor
t1=$(now)
kill -TERM "${pids[-1]}"; wait "${pids[-1]}" || true
follow_rate=$(rate "$entries" "$t0" "$t1")

# The collector: the project's configuration on free ports, its files under the work folder.
# Plain RELP and TCP listen on 127.0.0.1 there; the TLS inputs, without certificates here, do not start.
relp_port=$(free_port); tcp_port=$(free_port); tls_port=$(free_port); relp_tls_port=$(free_port)
mkdir -p collector/work collector/out
sed -e "s|port=\"2514\"|port=\"$relp_tls_port\" address=\"127.0.0.1\"|" \
    -e "s|port=\"20514\"|port=\"$relp_port\"|" -e "s|port=\"10514\"|port=\"$tcp_port\"|" \
    -e "s|port=\"6514\"|port=\"$tls_port\" address=\"127.0.0.1\"|" \
    -e "s|/var/log/logdb/|$work/collector/out/|" -e "s|/etc/rsyslog-logdb/|$work/collector/tls/|g" \
    "$root/contrib/rsyslog/logdb-collector.conf" > collector/logdb.conf
printf 'global(workDirectory="%s")\ninclude(file="%s")\n' "$work/collector/work" "$work/collector/logdb.conf" \
  > collector/rsyslog.conf
lines() { find collector/out -type f -exec cat {} + | wc -l; }

forward_rate() {  # name, forward's transport options...
  local name=$1; shift
  rm -f collector/out/* fwd.cursor
  rsyslogd -n -f collector/rsyslog.conf -i "$work/collector/work/pid" 2>collector/err &
  pids+=($!)
  local rs=$!
  for _ in $(seq 500); do (exec 3<>"/dev/tcp/127.0.0.1/$tcp_port") 2>/dev/null && break; sleep 0.02; done
  local t0 t1
  t0=$(now)
  "$logdb" forward --cursor-file fwd.cursor "$@" 2>fwd.err &
  pids+=($!)
  local fw=$!
  wait_count "$entries" lines
  t1=$(now)
  kill -TERM "$fw"; wait "$fw" || true
  kill -TERM "$rs"; wait "$rs" || true
  echo "$name $(rate "$entries" "$t0" "$t1")"
}
# FORWARD_OPTIONS (say "--batch 2000") are given to both runs.
relp_rate=$(forward_rate RELP --to "127.0.0.1:$relp_port" --relp ${FORWARD_OPTIONS:-} | cut -d' ' -f2)
tcp_rate=$(forward_rate TCP --to "127.0.0.1:$tcp_port" ${FORWARD_OPTIONS:-} | cut -d' ' -f2)

printf '%-52s %10s\n' "$entries entries, on $(df -PT "$work" | awk 'NR==2 {print $2}')" "entries/s"
printf '%-52s %10s\n' "library, one host writing (add --from-file)" "$host_rate"
printf '%-52s %10s\n' "follow -o json > /dev/null" "$follow_rate"
printf '%-52s %10s\n' "forward --relp into rsyslog (JSON files)" "$relp_rate"
printf '%-52s %10s\n' "forward (TCP) into rsyslog (JSON files)" "$tcp_rate"
printf '%-52s %10s\n' "10 x the library's rate" "$((host_rate * 10))"
