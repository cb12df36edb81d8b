#!/usr/bin/env bash
# Measures what an index on (nOperTime, nDecrInfo) would do to the library's count and listing:
# over the last hour and over the whole range, on stores of 100000 and 1000000 entries, with and
# without the index, through the library's statements as they stand and, for the listing, with
# " ORDER BY nID" added (the order the listing promises); the order the listing returns on a store
# whose times are not in id order; the file's growth; and writing with the index. Records its
# tables under their own heading in bench/RESULTS.md.
#   WRITES   entries written one statement each, as the worker writes (default 2000)
#   TMPDIR   the file system of the stores (default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
writes=${WRITES:-2000}

scripts/install-deps.sh libbenchmark-dev libspdlog-dev >/dev/null
cmake --preset bench >/dev/null
cmake --build build-bench -j"$(nproc)" --target logdb_time_index_bench >/dev/null
bench="$root/build-bench/bench/logdb_time_index_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-time-index-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$bench" --make "$work/s100k.db" 100000
"$bench" --make "$work/s1m.db" 1000000
"$bench" --make "$work/shuffled.db" 100000 --shuffled
"$bench" "$work/s100k.db" --writes "$writes" > "$work/s100k.txt"
"$bench" "$work/s1m.db" > "$work/s1m.txt"
"$bench" "$work/shuffled.db" > "$work/shuffled.txt"

# value FILE FIGURE INDEX
value() { awk -F'|' -v f="$2" -v i="$3" '$1 == f && $2 == i { print $3 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }

table=$(
  echo "## An index on the time (\`scripts/bench-time-index.sh\`)"
  echo
  echo "The last run: $(date +%F), $(nproc) cores, stores under ${TMPDIR:-/tmp} (plain, WAL, written in one"
  echo "statement: one entry every 3 s, the newest the store's \"now\"); ms, median of 5 repeated calls after a"
  echo "first one on the same connection. \"library\" is the library's call with its statements as they stand;"
  echo "\"raw\" the same text on a connection of the same engine, stepping every row; \"ORDER BY nID\" that text"
  echo "with the order the listing promises made explicit. Index: (nOperTime, nDecrInfo)."
  echo
  echo "| figure | entries | no index | index | index / none |"
  echo "|---|---|---|---|---|"
  for size in s100k s1m; do
    n=$([ "$size" = s100k ] && echo 100000 || echo 1000000)
    while IFS= read -r figure; do
      a=$(value "$work/$size.txt" "$figure" none)
      b=$(value "$work/$size.txt" "$figure" index)
      echo "| $figure | $n | $a | $b | $(ratio "$b" "$a") |"
    done < <(awk -F'|' '$2 == "none" && ($1 ~ /^(library|raw) /) { print $1 }' "$work/$size.txt")
  done
  echo
  echo "File size: $(for size in s100k s1m; do
    a=$(value "$work/$size.txt" "file bytes" none); b=$(value "$work/$size.txt" "file bytes" index)
    printf '%s entries %s bytes, with the index %s (+%s%%); ' "$([ "$size" = s100k ] && echo 100000 || echo 1000000)" \
      "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) * 100 / a }')"
  done)" | sed 's/; $/./'
  echo
  a=$(value "$work/s100k.txt" "writing $writes entries" none)
  b=$(value "$work/s100k.txt" "writing $writes entries" index)
  echo "Writing $writes entries one statement each (WAL, synchronous FULL, as the worker): no index $a ms, index"
  echo "$b ms (rate with the index / without: $(ratio "$a" "$b"))."
  echo
  echo "Query plans (100000 entries):"
  echo
  awk -F'|' '$1 ~ /^plan / { sub(/^plan /, "", $1); printf "- %s, %s: %s\n", $1, ($2 == "none" ? "no index" : "index"), $3 }' "$work/s100k.txt"
  echo
  echo "Order of the listing on a store of 100000 entries whose times are not in id order:"
  echo
  awk -F'|' '$1 ~ /^order / { sub(/^order /, "", $1); printf "- %s, %s: %s\n", $1, ($2 == "none" ? "no index" : "index"), $3 }' "$work/shuffled.txt"
)
echo "$table"

results="$root/bench/RESULTS.md"
touch "$results"
awk -v heading="## An index on the time" '
  index($0, heading) == 1 { skip = 1; next }
  skip && /^## / { skip = 0 }
  !skip { print }' "$results" > "$work/results.md"
{ cat "$work/results.md"; echo; echo "$table"; } | cat -s > "$results"
