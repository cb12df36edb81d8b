#!/usr/bin/env bash
# Compares the bundled SQLite engine with Debian's SQLCipher on the same store files. Builds the
# engine benchmark (bench/EngineBench.cpp) once per engine, writes the stores once with SQLCipher
# (as the stores in the field were written), runs the two builds in turns over several rounds,
# and prints per figure the median time of each engine and the ratio SQLCipher time / bundled
# time (the bundled engine's rate relative to SQLCipher's; above 1 it is faster) with its target.
#
#   ROUNDS           rounds of both engines (default 5); which engine starts alternates
#   BUNDLED_BUILD    build directory of the bundled engine (default build-bench)
#   SQLCIPHER_BUILD  build directory of Debian's SQLCipher (default build-bench-sqlcipher)
#   TMPDIR           the file system the stores are made on (default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-5}
declare -A builds=([bundled]=${BUNDLED_BUILD:-build-bench} [sqlcipher]=${SQLCIPHER_BUILD:-build-bench-sqlcipher})

scripts/install-deps.sh libbenchmark-dev libspdlog-dev >/dev/null
for engine in bundled sqlcipher; do
  cmake --preset bench -B "${builds[$engine]}" -DLOGDB_SQLITE="$engine" -DLOGDB_BUILD_TESTS=ON >/dev/null
  cmake --build "${builds[$engine]}" -j"$(nproc)" --target logdb_engine_bench >/dev/null
done

work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-engine-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"${builds[sqlcipher]}/bench/logdb_engine_bench" --make-stores "$work"

results="$work/results.csv"
for ((r = 1; r <= rounds; ++r)); do
  order=(bundled sqlcipher)
  ((r % 2 == 0)) && order=(sqlcipher bundled)
  for engine in "${order[@]}"; do
    # engine,round,"name",iterations,real_time,...
    run() {
      TMPDIR="$work" "${builds[$engine]}/bench/logdb_engine_bench" "$work" --benchmark_format=csv "$@" 2>/dev/null |
        grep '^"BM_' | sed "s/^/$engine,$r,/" >>"$results"
    }
    run --benchmark_filter=-BM_FirstAfterOpen
    # The first call after the open, three times each in a process of its own.
    for first in keyed:1/count:0 keyed:1/count:1 keyed:0/count:0 keyed:0/count:1; do
      for _ in 1 2 3; do run --benchmark_filter="BM_FirstAfterOpen/$first/"; done
    done
  done
done

# Median real time (ms) of one benchmark for one engine over the rounds.
median() {
  awk -F, -v e="$1" -v n="\"$2\"" '$1 == e && $3 == n { print $5 }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2];
                              else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "## Bundled engine against Debian's SQLCipher, $(date +%F), $(nproc) cores, $rounds rounds"
echo
echo "SQLite $("${builds[bundled]}/bench/logdb_engine_bench" "$work" --benchmark_filter=none 2>/dev/null |
  sed -n 's/^engine: SQLite //p') (bundled) and $("${builds[sqlcipher]}/bench/logdb_engine_bench" "$work" \
  --benchmark_filter=none 2>/dev/null | sed -n 's/^engine: SQLite //p') (SQLCipher 3.4.1); stores of 100000" \
  "entries written by SQLCipher, read by both; median of the rounds, ms per call; \"first after the open\"" \
  "runs in a process of its own (three per round)."
echo
echo "| figure | bundled ms | SQLCipher ms | ratio | target | verdict |"
echo "|---|---|---|---|---|---|"
while IFS='|' read -r name figure target; do
  b=$(median bundled "$name")
  s=$(median sqlcipher "$name")
  awk -v f="$figure" -v b="$b" -v s="$s" -v t="$target" 'BEGIN {
    if (b == "nan" || s == "nan" || b + 0 == 0) { printf "| %s | %s | %s | - | >= %s | not measured |\n", f, b, s, t; exit }
    r = s / b
    printf "| %s | %.1f | %.1f | %.3f | >= %s | %s |\n", f, b, s, r, t, (r >= t ? "met" : "MISSED") }'
done <<'EOF'
BM_ListAll/keyed:1/iterations:5|keyed listing of all, repeated|0.95
BM_Count/keyed:1/iterations:10|keyed count, repeated|0.95
BM_CountKeyword/keyed:1/iterations:5|keyed count with a keyword, repeated|0.95
BM_FirstAfterOpen/keyed:1/count:0/iterations:1/manual_time|keyed listing of all, first after the open|0.95
BM_FirstAfterOpen/keyed:1/count:1/iterations:1/manual_time|keyed count, first after the open|0.95
BM_ListAll/keyed:0/iterations:5|plain listing of all, repeated|1.0
BM_Count/keyed:0/iterations:10|plain count, repeated|1.0
BM_CountKeyword/keyed:0/iterations:5|plain count with a keyword, repeated|1.0
BM_FirstAfterOpen/keyed:0/count:0/iterations:1/manual_time|plain listing of all, first after the open|1.0
BM_FirstAfterOpen/keyed:0/count:1/iterations:1/manual_time|plain count, first after the open|1.0
BM_SustainedWriting/keyed:1/iterations:3/manual_time|keyed sustained writing, 2000 entries|0.95
BM_SustainedWriting/keyed:0/iterations:3/manual_time|plain sustained writing, 2000 entries|0.95
EOF
