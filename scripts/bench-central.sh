#!/usr/bin/env bash
# Entries per second that 10 workstations' logdb forward --relp bring into the site's table in
# PostgreSQL through rsyslog (contrib/rsyslog/logdb-central.conf), against the same forwarders into
# the JSON files (contrib/rsyslog/logdb-collector.conf).
#   scripts/bench-central.sh [ENTRIES]     (per workstation, default 20000)
# FORWARDERS (default 10) workstations; LOGDB_BUILD_DIR chooses the build (default
# build-bench-central, a Release build made here); TMPDIR the file system of the stores, the
# collector's files and the cluster (default /tmp). The cluster runs as PostgreSQL ships it (fsync
# and synchronous commit on), as nobody when this runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

entries=${1:-20000}
forwarders=${FORWARDERS:-10}
build=${LOGDB_BUILD_DIR:-build-bench-central}
if [ -z "${LOGDB_BUILD_DIR:-}" ]; then
  scripts/install-deps.sh python3
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j4 --target logdb_cli >/dev/null
fi
logdb="$root/$build/tools/logdb"
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-bench-central-XXXXXX")
chmod 0711 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
unset LOGDB_KEY LOGDB_KEY_FILE LOGDB_CENTRAL PAGER

now() { date +%s.%N; }
rate() { python3 -c "import sys; n, a, b = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]); print(int(n / (b - a)))" "$@"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_count() {  # target, command...: until the command prints a number >= target (at most 20 min)
  local target=$1; shift
  for _ in $(seq 60000); do
    [ "$("$@" 2>/dev/null || echo 0)" -ge "$target" ] && return 0
    sleep 0.02
  done
  echo "bench-central: timed out waiting for $target" >&2
  return 1
}
as_cluster() { if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; else "$@"; fi; }

# One store, copied for each workstation: the copies' paths and host names give each its identity.
python3 -c "
import json, sys
for i in range(int(sys.argv[1])):
    print(json.dumps({'time': 1798000000 + i, 'event': 'motion detect' if i % 3 == 0 else 'start play',
                      'user': '' if i % 3 == 0 else 'operator%d' % (i % 4), 'device_id': 'IPC-%03d' % (i % 50),
                      'device_name': 'Gate camera %d' % (i % 50), 'channel_id': 'IPC-%03d-CH01' % (i % 50),
                      'channel_name': 'Main gate', 'note': 'motion in zone %d' % (i % 8)}))
" "$entries" > store.jsonl
mkdir -p one
"$logdb" --dir one/ import store.jsonl >/dev/null
for i in $(seq "$forwarders"); do cp one/LogDB.db "ws$i.db"; done
total=$((entries * forwarders))

# The cluster, with the site's table.
pg_port=$(free_port)
mkdir pg && chown "$( [ "$(id -u)" -eq 0 ] && echo nobody:nogroup || id -u)" pg
as_cluster "$pgbin/initdb" -D pg/data -U postgres -A trust -E UTF8 --no-locale >/dev/null
as_cluster "$pgbin/postgres" -D "$work/pg/data" -p "$pg_port" -c listen_addresses=127.0.0.1 \
  -c unix_socket_directories= -c max_connections=40 >pg/log 2>&1 &
pids+=($!)
until "$pgbin/pg_isready" -q -h 127.0.0.1 -p "$pg_port"; do sleep 0.1; done
psql="$pgbin/psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p $pg_port -U postgres"
$psql -d postgres -c 'CREATE DATABASE logdb'
$psql -d logdb -f "$root/contrib/postgresql/logdb-site.sql" >/dev/null

relp_port=$(free_port); tcp_port=$(free_port)
collector() {  # config file name: the collector's configuration on the free ports, without TLS
  mkdir -p collector/work collector/out
  sed -e "s|port=\"2514\"|port=\"$relp_port\" address=\"127.0.0.1\"|" \
      -e "s|port=\"10514\"|port=\"$tcp_port\" address=\"127.0.0.1\"|" \
      -e '/port="6514"/,/KeyFile/d' \
      -e "s|/var/log/logdb/|$work/collector/out/|" \
      -e "s|postgresql://logdb_insert@localhost/logdb|postgresql://logdb_insert@127.0.0.1:$pg_port/logdb|" \
      "$root/contrib/rsyslog/$1" > collector/logdb.conf
  printf 'global(workDirectory="%s")\ninclude(file="%s")\n' "$work/collector/work" "$work/collector/logdb.conf" \
    > collector/rsyslog.conf
}
lines() { find collector/out -type f -exec cat {} + | wc -l; }
rows() { $psql -d logdb -At -c 'SELECT count(*) FROM logdb.entry'; }

forward_rate() {  # config, the command that counts what arrived
  local conf=$1; shift
  rm -rf collector ./*.cursor
  collector "$conf"
  rsyslogd -n -f collector/rsyslog.conf -i "$work/collector/work/pid" 2>collector/err &
  pids+=($!)
  local rs=$!
  for _ in $(seq 500); do (exec 3<>"/dev/tcp/127.0.0.1/$relp_port") 2>/dev/null && break; sleep 0.02; done
  local t0 t1 fws=()
  t0=$(now)
  for i in $(seq "$forwarders"); do
    "$logdb" --file "ws$i.db" forward --relp --to "127.0.0.1:$relp_port" --hostname "ws$i" \
      --cursor-file "ws$i.cursor" ${FORWARD_OPTIONS:-} 2>"fwd$i.err" &
    pids+=($!)
    fws+=($!)
  done
  wait_count "$total" "$@"
  t1=$(now)
  for p in "${fws[@]}"; do kill -TERM "$p"; wait "$p" || true; done
  kill -TERM "$rs"; wait "$rs" || true
  rate "$total" "$t0" "$t1"
}
json_rate=$(forward_rate logdb-collector.conf lines)
pg_rate=$(forward_rate logdb-central.conf rows)
exact=$($psql -d logdb -At -c 'SELECT count(*) = count(DISTINCT (store, id)) FROM logdb.entry')

printf '%-60s %10s\n' "$forwarders workstations x $entries entries, on $(df -PT "$work" | awk 'NR==2 {print $2}'), $(nproc) cores" "entries/s"
printf '%-60s %10s\n' "forward --relp into rsyslog, JSON files" "$json_rate"
printf '%-60s %10s\n' "forward --relp into rsyslog, PostgreSQL (each entry once: $exact)" "$pg_rate"
