#!/usr/bin/env bash
# Entries per second that logdb forward --relp passes into rsyslog's imrelp writing each entry to
# one plain file (omfile, acknowledged once written), for windows of 128 and 1024 (--batch 256 and
# 2048); the median of RUNS runs (default 3) each. LOGDB_COMPARE names another logdb program to
# time the same way beside this build's (an earlier build, say).
#   scripts/bench-relp.sh [ENTRIES]     (default 200000)
# LOGDB_BUILD_DIR chooses the build (default build-bench-forward, a Release build made here); TMPDIR
# the file system of the store and the collector (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

entries=${1:-200000}
runs=${RUNS:-3}
build=${LOGDB_BUILD_DIR:-build-bench-forward}
if [ -z "${LOGDB_BUILD_DIR:-}" ]; then
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j4 --target logdb_cli >/dev/null
fi
case $build in /*) logdb="$build/tools/logdb" ;; *) logdb="$root/$build/tools/logdb" ;; esac
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-bench-relp-XXXXXX")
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
median() { python3 -c "import sys, statistics; print(int(statistics.median(int(x) for x in sys.argv[1:])))" "$@"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
lines() { cat collector/out.log 2>/dev/null | wc -l; }
# Waits until the collector's file has the target's lines (checked every 20 ms, at most 10 min).
wait_lines() {
  for _ in $(seq 30000); do
    [ "$(lines)" -ge "$1" ] && return 0
    sleep 0.02
  done
  echo "bench-relp: timed out waiting for $1 lines" >&2
  return 1
}

python3 -c "
import json, sys
for i in range(int(sys.argv[1])):
    print(json.dumps({'time': 1798000000 + i, 'event': 'motion detect' if i % 3 == 0 else 'start play',
                      'user': '' if i % 3 == 0 else 'operator%d' % (i % 4), 'device_id': 'IPC-%03d' % (i % 50),
                      'device_name': 'Gate camera %d' % (i % 50), 'channel_id': 'IPC-%03d-CH01' % (i % 50),
                      'channel_name': 'Main gate', 'note': 'motion in zone %d' % (i % 8)}))
" "$entries" > store.jsonl
"$logdb" import store.jsonl >/dev/null

port=$(free_port)
mkdir -p collector/work
cat > collector/rsyslog.conf <<CONF
global(workDirectory="$work/collector/work")
module(load="imrelp")
input(type="imrelp" port="$port" address="127.0.0.1" ruleset="bench")
ruleset(name="bench" queue.type="Direct") {
  action(type="omfile" file="$work/collector/out.log")
  stop
}
CONF

one_run() {  # program, window
  rm -f collector/out.log fwd.cursor
  rsyslogd -n -f collector/rsyslog.conf -i "$work/collector/work/pid" 2>collector/err &
  pids+=($!)
  local rs=$!
  for _ in $(seq 500); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.02; done
  local t0 t1
  t0=$(now)
  "$1" forward --cursor-file fwd.cursor --to "127.0.0.1:$port" --relp --batch $(($2 * 2)) 2>fwd.err &
  pids+=($!)
  local fw=$!
  wait_lines "$entries"
  t1=$(now)
  kill -TERM "$fw"; wait "$fw" || true
  kill -TERM "$rs"; wait "$rs" || true
  rate "$entries" "$t0" "$t1"
}
row() {  # name, program
  local cells=()
  for window in 128 1024; do
    local rates=()
    for _ in $(seq "$runs"); do rates+=("$(one_run "$2" "$window")"); done
    cells+=("$(median "${rates[@]}")")
  done
  printf '%-44s %14s %14s\n' "$1" "${cells[0]}" "${cells[1]}"
}

printf '%-44s %14s %14s\n' "$entries entries into imrelp -> omfile, entries/s" "window 128" "window 1024"
row "forward --relp (this build)" "$logdb"
if [ -n "${LOGDB_COMPARE:-}" ]; then row "forward --relp ($LOGDB_COMPARE)" "$LOGDB_COMPARE"; fi
