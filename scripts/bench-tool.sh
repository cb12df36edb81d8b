#!/usr/bin/env bash
# Times the logdb tool against the sqlite3 shell asking the same questions of the same 1M-entry
# store, and logdb report against logdb stats, in one run, and records the tables under their own
# heading in bench/RESULTS.md.
#   scripts/bench-tool.sh [ENTRIES]     (default 1000000)
# LOGDB_BUILD_DIR chooses the build to time (default build-bench-tool, a Release build made here);
# TMPDIR the file system of the stores (default /tmp). Each figure is the median of RUNS (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

entries=${1:-1000000}
runs=${RUNS:-5}
build=${LOGDB_BUILD_DIR:-build-bench-tool}
if [ -z "${LOGDB_BUILD_DIR:-}" ]; then
  scripts/install-deps.sh sqlite3 time
  cmake --preset release -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target logdb_cli >/dev/null
fi
logdb="$root/$build/tools/logdb"
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-bench-tool-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
unset LOGDB_KEY PAGER
export NO_COLOR=1

# A store as the library makes it, then filled the way a client's log looks: six devices, four
# users, every event, one entry every three seconds, the newest written now (so that --since -1h
# asks about the last 1,200 entries).
#   make_store DIR ENTRIES
make_store() {
  local dir=$1 n=$2 first
  first=$(( $(date +%s) - n * 3 ))
  mkdir -p "$dir"
  "$logdb" --dir "$dir" add --event "user login" --user admin --time "$first" >/dev/null
  sqlite3 "$dir/LogDB.db" <<SQL >/dev/null
PRAGMA journal_mode = WAL;
DELETE FROM ClientLog;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $n)
INSERT INTO ClientLog(nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, szDevName,
                      nDevType, szDevType, szChnlID, szChnlName, szNote)
SELECT i,
       CASE WHEN i % 18 >= 12 THEN '' ELSE (SELECT u FROM (SELECT 0 k, 'admin' u UNION ALL SELECT 1, 'operator1'
            UNION ALL SELECT 2, 'operator2' UNION ALL SELECT 3, 'guard.night') WHERE k = i % 4) END,
       $first + i * 3,
       CASE WHEN i % 18 >= 12 THEN 3 ELSE 2 END,
       CASE WHEN i % 18 >= 12 THEN 'alarm log' ELSE 'operate log' END,
       i % 18 + 1,
       (SELECT szDecrInfo FROM decrinfo WHERE nID = i % 18 + 1),
       'DEV-' || (i % 6),
       (SELECT d FROM (SELECT 0 k, 'Lobby NVR' d UNION ALL SELECT 1, 'Parking Lot DVR' UNION ALL SELECT 2,
            'Loading Dock IPC' UNION ALL SELECT 3, 'Main Gate PTZ Dome' UNION ALL SELECT 4, 'Server Room IPC'
            UNION ALL SELECT 5, 'Warehouse Encoder') WHERE k = i % 6),
       2, 'nvr', 'DEV-' || (i % 6) || '-CH0' || (i % 4), 'Channel ' || (i % 4),
       CASE i % 5 WHEN 0 THEN 'motion in zone ' || (i % 7) WHEN 1 THEN 'preset ' || (i % 9)
            WHEN 2 THEN 'from WS-CONTROL-' || (i % 3) ELSE '' END
FROM n;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
}
make_store log "$entries"
store=log/LogDB.db
size=$(stat -c %s "$store")
# The text fields the tool's --keyword and -g look in, each on its own.
match() { local f s=""; for f in szUserName szDecrInfo szDevID szDevName szChnlID szChnlName szNote; do s+="${s:+ OR }$f LIKE '$1'"; done; echo "($s)"; }

# The median wall time in ms (one decimal) of a command line, run $runs times (21 times when it
# takes less than 100 ms: start-up noise). The line runs in this shell (eval) between two readings
# of bash's own clock ($EPOCHREALTIME), so no bash start and no clock program is counted: only the
# programs the line starts and the pipes between them, the same for both sides.
median() {
  local times=() t0 t1 n=$runs
  t0=${EPOCHREALTIME/[.,]/}
  eval "$1" >/dev/null 2>&1
  t1=${EPOCHREALTIME/[.,]/}
  [ $(( t1 - t0 )) -lt 100000 ] && [ "$n" -gt 1 ] && n=21
  for _ in $(seq "$n"); do
    t0=${EPOCHREALTIME/[.,]/}
    eval "$1" >/dev/null 2>&1
    t1=${EPOCHREALTIME/[.,]/}
    times+=("$(( t1 - t0 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (n + 1) / 2 ))p" | awk '{ printf "%.1f", $1 / 1000 }'
}
# The peak resident memory in MB of a command line.
peak_mb() { /usr/bin/time -f %M bash -c "$1" 2>&1 >/dev/null | tail -1 | awk '{printf "%.1f", $1 / 1024}'; }

rows=()
row() {  # question, logdb command, shell command, target ratio
  local a b
  a=$(median "$2")
  b=$(median "$3")
  local ratio
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : a) }')
  local verdict=met
  awk -v r="$ratio" -v t="$4" -v a="$a" 'BEGIN { exit !(r <= t || a <= 5) }' || verdict=MISSED
  rows+=("| $1 | $a ms | $b ms | $ratio | <= $4 | $verdict |")
  echo "${rows[-1]}"
}

echo "## logdb tool against the sqlite3 shell, $(date +%F), $entries entries ($(( size / 1048576 )) MB), $(nproc) cores"
row '`list --last 20`' "'$logdb' list --last 20" "sqlite3 -readonly $store 'SELECT * FROM ClientLog ORDER BY nID DESC LIMIT 20'" 1.5
row '`count`' "'$logdb' count" "sqlite3 -readonly $store 'SELECT count(*) FROM ClientLog'" 1.5
row '`list --keyword lobby --limit 20`' "'$logdb' list --keyword lobby --limit 20" \
    "sqlite3 -readonly $store \"SELECT * FROM ClientLog WHERE $(match %lobby%) LIMIT 20\"" 1.5
row '`count --code 14`' "'$logdb' count --code 14" "sqlite3 -readonly $store 'SELECT count(*) FROM ClientLog WHERE nDecrInfo = 14'" 1.5
hour_ago=$(( $(date +%s) - 3600 ))
row '`count --since -1h`' "'$logdb' count --since -1h" \
    "sqlite3 -readonly $store 'SELECT count(*) FROM ClientLog WHERE nOperTime >= $hour_ago'" 1.5
row '`list --since -1h -c 3`' "'$logdb' list --since -1h -c 3" \
    "sqlite3 -readonly $store 'SELECT * FROM ClientLog WHERE nOperTime >= $hour_ago AND nDecrInfo = 3'" 1.5
row '`stats` (per event, type, user, device, day) / one GROUP BY' "'$logdb' stats" \
    "sqlite3 -readonly $store 'SELECT nDecrInfo, count(*) FROM ClientLog GROUP BY nDecrInfo'" 1.5
row '`export` (JSON Lines) / `-json`' "'$logdb' export > out.json" "sqlite3 -readonly -json $store 'SELECT * FROM ClientLog' > out.json" 1.5
row '`export -o csv` / `-csv`' "'$logdb' export -o csv > out.csv" "sqlite3 -readonly -csv $store 'SELECT * FROM ClientLog' > out.csv" 1.5
row '`list` to the end (table)' "'$logdb' list > out.txt" "sqlite3 -readonly -column $store 'SELECT * FROM ClientLog' > out.txt" 1.5
row 'first line of `list \| head -1`' "'$logdb' list | head -1" "sqlite3 -readonly $store 'SELECT * FROM ClientLog' | head -1" 1.5

# The last hour at two sizes: the same questions of a store of 100000 entries, whose newest hour
# holds as many entries as the big store's.
small=100000
scale_rows=()
if [ "$entries" -gt "$small" ]; then
  make_store small "$small"
  for q in "count --since -1h" "list --since -1h -c 3"; do
    a=$(median "'$logdb' $q")
    b=$(median "'$logdb' --dir small $q")
    ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b > 0 ? a / b : a) }')
    verdict=met
    awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }' || verdict=MISSED
    scale_rows+=("| \`$q\` | $a ms | $b ms | $ratio | <= 1.5 | $verdict |")
    echo "${scale_rows[-1]}"
  done
fi

# import: the tool's bulk import of its own CSV against the shell's .import of the same rows.
"$logdb" export -o csv > import.csv
sqlite3 -readonly -csv "$store" 'SELECT * FROM ClientLog' > shell.csv
schema=$(sqlite3 -readonly "$store" "SELECT sql FROM sqlite_master WHERE name = 'ClientLog'")
if "$logdb" import --help >/dev/null 2>&1; then
  runs_import=$runs; runs=1
  row "import $entries entries / \`.import\`" "rm -rf imp && mkdir imp && '$logdb' --dir imp import --no-progress --from-file import.csv" \
      "rm -f shell.db && sqlite3 shell.db '$schema' '.import --csv shell.csv ClientLog'" 2.0
  runs=$runs_import
  imported=$("$logdb" --dir imp count)
  [ "$imported" = "$entries" ] || echo "import wrote $imported entries, not $entries" >&2
  import_mb=$(peak_mb "rm -rf imp && mkdir imp && '$logdb' --dir imp import --no-progress --from-file import.csv")
else
  rows+=("| import 1M entries | (no import command in this build) | | | | |")
  import_mb="-"
fi

list_mb=$(peak_mb "'$logdb' list > out.txt")
export_mb=$(peak_mb "'$logdb' export > out.json")
follow_mb=$(peak_mb "timeout -s INT 3 '$logdb' follow -n 100000 > out.txt; true")
stats_mb=$(peak_mb "'$logdb' stats")
mem_verdict() { awk -v m="$1" 'BEGIN { exit !(m < 50) }' && echo met || echo MISSED; }

# report against stats on the same store: the one page (verify's checks, the counts, the sessions,
# the last alarms) against the counts alone.
report_ms=$(median "'$logdb' report -o report.html")
stats_ms=$(median "'$logdb' stats")
report_ratio=$(awk -v a="$report_ms" -v b="$stats_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : a) }')
report_verdict=met
awk -v r="$report_ratio" 'BEGIN { exit !(r <= 2.0) }' || report_verdict=MISSED
cpu_s() { /usr/bin/time -f "%U %S" bash -c "$1" 2>&1 >/dev/null | tail -1 | awk '{printf "%.2f", $1 + $2}'; }
report_cpu=$(cpu_s "'$logdb' report -o report.html")
stats_cpu=$(cpu_s "'$logdb' stats")
report_mb=$(peak_mb "'$logdb' report -o report.html")
report_kb=$(( $(stat -c %s report.html) / 1024 ))
size_verdict=$(awk -v k="$report_kb" 'BEGIN { exit !(k < 2048) }' && echo met || echo MISSED)

table=$(
  echo "## logdb tool against the sqlite3 shell"
  echo
  echo "The last run of \`scripts/bench-tool.sh\`: $(date +%F), $entries entries ($(( size / 1048576 )) MB, plain, WAL),"
  echo "$(nproc) cores, stores under ${TMPDIR:-/tmp}, the tool of $build; medians of $runs runs (21 for questions"
  echo "under 100 ms; import: one run), wall time of the whole process started from the timing shell itself"
  echo "(no bash in between), the shell being Debian's sqlite3; the store's newest entry is as old as the run."
  echo "A figure of 5 ms or less counts as met whatever its ratio (process start-up)."
  echo
  echo "| question | logdb | sqlite3 shell | ratio | target | verdict |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  if [ ${#scale_rows[@]} -gt 0 ]; then
    echo "The last hour, $entries entries against $small (the same newest hour in both; medians as above):"
    echo
    echo "| question | $entries entries | $small entries | ratio | target | verdict |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${scale_rows[@]}"
    echo
  fi
  echo "Peak resident memory: \`list\` to the end $list_mb MB ($(mem_verdict "$list_mb")), \`export\` $export_mb MB"
  echo "($(mem_verdict "$export_mb")), \`follow -n 100000\` $follow_mb MB ($(mem_verdict "$follow_mb")), \`stats\` $stats_mb MB,"
  echo "\`import\` $import_mb MB (targets: under 50 MB for list, export and follow)."
  echo
  echo "\`report\` against \`stats\` on the same store (wall time, medians of $runs runs; verify's checks run on a"
  echo "second connection while the entries are counted, so the report takes more processor time than wall time):"
  echo
  echo "| figure | \`report -o report.html\` | \`stats\` | ratio | target | verdict |"
  echo "|---|---|---|---|---|---|"
  echo "| time | $report_ms ms | $stats_ms ms | $report_ratio | <= 2.0 | $report_verdict |"
  echo "| processor time (user + system) | $report_cpu s | $stats_cpu s | | | reported |"
  echo "| peak resident memory | $report_mb MB | $stats_mb MB | | < 50 MB | $(mem_verdict "$report_mb") |"
  echo "| the page | $report_kb KB | | | < 2 MB | $size_verdict |"
)
echo
echo "$table"

# Keep the other sections of RESULTS.md; replace this one.
results="$root/bench/RESULTS.md"
touch "$results"
awk -v heading="## logdb tool against the sqlite3 shell" '
  index($0, heading) == 1 { skip = 1; next }
  skip && /^## / { skip = 0 }
  !skip { print }' "$results" > "$work/results.md"
{ cat "$work/results.md"; echo; echo "$table"; } | cat -s > "$results"
