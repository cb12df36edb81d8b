#!/usr/bin/env bash
# Builds and runs the benchmarks and prints the table of ratios; the table also replaces its own
# section of bench/RESULTS.md. TMPDIR chooses the file system the stores are made on (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev libspdlog-dev
cmake --preset bench >/dev/null
cmake --build build-bench -j"$(nproc)" --target logdb_bench >/dev/null
out=$(mktemp)
build-bench/bench/logdb_bench "$@" | tee "$out"
# Only this script's section of RESULTS.md is replaced; the other benchmarks keep theirs.
section=$(mktemp)
sed -n '/^## logdb benchmarks/,$p' "$out" > "$section"
awk -v section="$section" '
  /^## logdb benchmarks/ { while ((getline line < section) > 0) print line; skip = 1; next }
  skip && /^## / { skip = 0 }
  !skip { print }' bench/RESULTS.md > "$out.new"
grep -q '^## logdb benchmarks' "$out.new" || cat "$section" >> "$out.new"
mv "$out.new" bench/RESULTS.md
rm -f "$section"
rm -f "$out"
