#!/usr/bin/env bash
# The site's questions at scale: ENTRIES entries from WORKSTATIONS simulated workstations in the
# site's table (PostgreSQL, contrib/postgresql/logdb-site.sql) against the same questions of one
# store of the same size, and the site's last-N and one-day questions as the table grows.
#   scripts/bench-central-scale.sh [ENTRIES]     (default 10000000)
# WORKSTATIONS (default 1000); GROWTH (default 10): the table is first filled to ENTRIES / GROWTH and
# asked the growing questions there too. Entries are spread over DAYS (default 100) days.
# LOGDB_BUILD_DIR chooses the build (default build-bench-central, a Release build made here);
# TMPDIR the file system of the store and the cluster (default /tmp). The rows are written straight
# into the table and the store (the collector's and the host's paths are measured elsewhere).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

entries=${1:-10000000}
stations=${WORKSTATIONS:-1000}
growth=${GROWTH:-10}
days=${DAYS:-100}
build=${LOGDB_BUILD_DIR:-build-bench-central}
if [ -z "${LOGDB_BUILD_DIR:-}" ]; then
  scripts/install-deps.sh sqlite3
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j4 --target logdb_cli >/dev/null
fi
logdb="$root/$build/tools/logdb"
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-bench-central-scale-XXXXXX")
chmod 0711 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
unset LOGDB_KEY LOGDB_KEY_FILE LOGDB_CENTRAL PAGER
export NO_COLOR=1
as_cluster() { if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; else "$@"; fi; }

t0=1790000000                      # 2026-09-21
span=$((days * 86400))
day=$((t0 + span / 2 - (t0 + span / 2) % 86400))       # a whole day in the middle
week=$((day - 3 * 86400))

# The cluster as PostgreSQL ships it, with the site's table and a partition for every month.
pg_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir pg && chown "$( [ "$(id -u)" -eq 0 ] && echo nobody:nogroup || id -u)" pg
as_cluster "$pgbin/initdb" -D pg/data -U postgres -A trust -E UTF8 --no-locale >/dev/null
as_cluster "$pgbin/postgres" -D "$work/pg/data" -p "$pg_port" -c listen_addresses=127.0.0.1 \
  -c unix_socket_directories= -c max_wal_size=4GB >pg/log 2>&1 &
pids+=($!)
until "$pgbin/pg_isready" -q -h 127.0.0.1 -p "$pg_port"; do sleep 0.1; done
psql="$pgbin/psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p $pg_port -U postgres"
$psql -d postgres -c 'CREATE DATABASE logdb'
$psql -d logdb -f "$root/contrib/postgresql/logdb-site.sql" >/dev/null
$psql -d logdb -At -c "SELECT logdb.add_months($((days / 28 + 1)), to_timestamp($t0))" >/dev/null
central="host=127.0.0.1 port=$pg_port dbname=logdb user=logdb_read"

# Entry i of the site: workstation i % stations, its i / stations-th entry, times rising evenly.
fill_site() {  # from, to (entry numbers, to excluded)
  $psql -d logdb -c "
INSERT INTO logdb.entry (workstation, store, id, oper_time, user_name, log_type, log_type_text, event, event_text,
                         device_id, device_name, device_type, device_type_text, channel_id, channel_name, note)
SELECT 'ws-' || lpad((i % $stations)::text, 4, '0'), lpad(to_hex(i % $stations), 16, '0'), i / $stations + 1,
       $t0 + (i::numeric * $span / $entries)::bigint,
       CASE WHEN i % 18 >= 12 THEN '' ELSE (ARRAY['admin', 'operator1', 'operator2', 'guard.night'])[i % 4 + 1] END,
       CASE WHEN i % 18 >= 12 THEN 3 ELSE 2 END, CASE WHEN i % 18 >= 12 THEN 'alarm log' ELSE 'operate log' END,
       i % 18 + 1, 'event ' || (i % 18 + 1), 'DEV-' || (i % 6), 'Camera ' || (i % 6), 2, 'ipc',
       'DEV-' || (i % 6) || '-CH01', 'Lobby', 'entry ' || i
FROM generate_series($1::bigint, $2::bigint - 1) AS i;
ANALYZE logdb.entry;"
}

# One store of the same size, the same rows (its own ids), as bench-tool.sh makes it.
fill_store() {
  mkdir -p log
  "$logdb" add --event "user login" --user admin --time "$t0" >/dev/null
  sqlite3 log/LogDB.db <<SQL >/dev/null
PRAGMA journal_mode = WAL;
DELETE FROM ClientLog;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $entries - 1)
INSERT INTO ClientLog(nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, szDevName,
                      nDevType, szDevType, szChnlID, szChnlName, szNote)
SELECT i + 1,
       CASE WHEN i % 18 >= 12 THEN '' ELSE (SELECT u FROM (SELECT 0 k, 'admin' u UNION ALL SELECT 1, 'operator1'
            UNION ALL SELECT 2, 'operator2' UNION ALL SELECT 3, 'guard.night') WHERE k = i % 4) END,
       $t0 + CAST(i * 1.0 * $span / $entries AS INTEGER),
       CASE WHEN i % 18 >= 12 THEN 3 ELSE 2 END, CASE WHEN i % 18 >= 12 THEN 'alarm log' ELSE 'operate log' END,
       i % 18 + 1, 'event ' || (i % 18 + 1), 'DEV-' || (i % 6), 'Camera ' || (i % 6), 2, 'ipc',
       'DEV-' || (i % 6) || '-CH01', 'Lobby', 'entry ' || i
FROM n;
SQL
}

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
median() {  # the median wall time in ms of a command line, run 5 times (21 under 100 ms)
  local times=() t n=5
  t=$(date +%s%N); bash -c "$1" >/dev/null 2>&1; [ "$(ms "$t")" -lt 100 ] && n=21
  for _ in $(seq "$n"); do t=$(date +%s%N); bash -c "$1" >/dev/null 2>&1; times+=("$(ms "$t")"); done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (n + 1) / 2 ))p"
}
site="'$logdb' --central '$central'"
store="'$logdb' --file log/LogDB.db"
q_day="count --from $day --to $((day + 86399))"
q_last="list -n 20 -o json"
q_event="export --code 18 --from $week --to $((week + 7 * 86400 - 1))"
q_report="report -o out.html --from $day --to $((day + 86399))"

# The growing questions ask of the newest whole day, as "yesterday" does of a table that grows.
last_day() { local end=$((t0 + span / $1)); echo $((end - end % 86400 - 86400)); }
q_newest_day() { local d; d=$(last_day "$1"); echo "count --from $d --to $((d + 86399))"; }
fill_site 0 $((entries / growth))
small_day=$(median "$site $(q_newest_day "$growth")"); small_last=$(median "$site $q_last --host ws-0042")
fill_site $((entries / growth)) "$entries"
fill_store

rows=()
row() {  # question, site's command, store's command
  local a b ratio verdict=met
  a=$(median "$2"); b=$(median "$3")
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : a) }')
  awk -v r="$ratio" -v a="$a" 'BEGIN { exit !(r <= 1.5 || a <= 5) }' || verdict=MISSED
  echo "| $1 | $a ms | $b ms | $ratio | <= 1.5 | $verdict |"
}
echo "## the site's table against one store, $(date +%F), $entries entries from $stations workstations, $(nproc) cores"
echo "| question | site | store | ratio | target | |"
echo "|---|---|---|---|---|---|"
row "count for one day" "$site $q_day" "$store $q_day"
row "the last 20 of one workstation (\`list -n 20 --host\`)" "$site $q_last --host ws-0042" "$store $q_last"
row "one event over a week (\`export --code 18\`)" "$site $q_event" "$store $q_event"
row "report for a day" "$site $q_report" "$store $q_report"
big_day=$(median "$site $(q_newest_day 1)"); big_last=$(median "$site $q_last --host ws-0042")
echo
echo "| as the table grows | $((entries / growth)) entries | $entries entries |"
echo "|---|---|---|"
echo "| count for the newest day | $small_day ms | $big_day ms |"
echo "| the last 20 of one workstation | $small_last ms | $big_last ms |"
