#!/usr/bin/env bash
# Builds and runs the benchmarks and prints the table of ratios; the table also goes to
# bench/RESULTS.md. TMPDIR chooses the file system the stores are made on (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev libspdlog-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLOGDB_BUILD_BENCH=ON -DLOGDB_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target logdb_bench >/dev/null
out=$(mktemp)
build-bench/bench/logdb_bench "$@" | tee "$out"
{
  echo "# Benchmark results"
  echo
  echo "The last run of \`scripts/bench.sh\` (stores under ${TMPDIR:-/tmp})."
  sed -n '/^## logdb benchmarks/,$p' "$out"
} > bench/RESULTS.md
rm -f "$out"
