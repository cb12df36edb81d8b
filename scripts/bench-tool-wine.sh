#!/usr/bin/env bash
# Times logdb.exe under Wine beside the Linux logdb on the same store of ENTRIES entries: count,
# list --last 20, and --version (the program's start alone, which under Wine includes Wine's own
# process start). Each figure is the median of RUNS (default 11) wall times.
#   scripts/bench-tool-wine.sh [ENTRIES]     (default 1000000)
# LOGDB_BUILD_DIR: the Linux build (default build-bench-tool, a Release build made here);
# LOGDB_WINDOWS_BUILD: the MinGW build with logdb.exe (default build-windows/, from scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
entries=${1:-1000000}
runs=${RUNS:-11}
build=${LOGDB_BUILD_DIR:-build-bench-tool}
windows=${LOGDB_WINDOWS_BUILD:-build-windows}
if [ -z "${LOGDB_BUILD_DIR:-}" ]; then
  scripts/install-deps.sh sqlite3
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target logdb_cli >/dev/null
fi
[ -f "$windows/bin/logdb.exe" ] || { echo "no $windows/bin/logdb.exe: run scripts/windows.sh first" >&2; exit 1; }
logdb="$root/$build/tools/logdb"
exe="$root/$windows/bin/logdb.exe"
wine_run="$root/$windows/wine-run.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-bench-wine-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
unset LOGDB_KEY LOGDB_KEY_FILE PAGER
export NO_COLOR=1

# The store as the library makes it, filled as a client's log looks.
mkdir -p log
"$logdb" add --event "user login" --user admin --time 1700000000 >/dev/null
sqlite3 log/LogDB.db <<SQL >/dev/null
PRAGMA journal_mode = WAL;
DELETE FROM ClientLog;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $entries)
INSERT INTO ClientLog(nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, szDevName,
                      nDevType, szDevType, szChnlID, szChnlName, szNote)
SELECT i, 'operator' || (i % 4), 1700000000 + i * 3, CASE WHEN i % 18 >= 12 THEN 3 ELSE 2 END,
       CASE WHEN i % 18 >= 12 THEN 'alarm log' ELSE 'operate log' END, i % 18 + 1,
       (SELECT szDecrInfo FROM decrinfo WHERE nID = i % 18 + 1), 'DEV-' || (i % 6), 'Device ' || (i % 6), 2, 'nvr',
       'DEV-' || (i % 6) || '-CH0' || (i % 4), 'Channel ' || (i % 4),
       CASE i % 3 WHEN 0 THEN 'motion in zone ' || (i % 7) WHEN 1 THEN 'preset ' || (i % 9) ELSE '' END
FROM n;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
[ "$("$logdb" count)" = "$entries" ] || { echo "the store does not hold $entries entries" >&2; exit 1; }
"$wine_run" "$exe" count >/dev/null  # starts the Wine session the runs below share

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
median() {
  local times=() t
  for _ in $(seq "$runs"); do
    t=$(date +%s%N)
    bash -c "$1" >/dev/null 2>&1
    times+=("$(ms "$t")")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}
echo "## logdb.exe under Wine beside logdb on Linux, $(date +%F), $entries entries, $(nproc) cores"
echo "| question | Linux | Wine | Wine / Linux |"
echo "|---|---|---|---|"
for q in "count" "list --last 20" "--version"; do
  a=$(median "'$logdb' $q")
  b=$(median "'$wine_run' '$exe' $q")
  echo "| \`$q\` | $a ms | $b ms | $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (a > 0 ? b / a : b) }') |"
done
