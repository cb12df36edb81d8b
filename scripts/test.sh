#!/usr/bin/env bash
# Builds logdb and runs every test. Installs missing Debian packages first.
#   scripts/test.sh            the bundled SQLite engine, in build/
#   scripts/test.sh sqlcipher  Debian's SQLCipher instead, in build-sqlcipher/
set -euo pipefail
cd "$(dirname "$0")/.."

engine=${1:-bundled}
case "$engine" in
  bundled) dir=build ;;
  sqlcipher|system) dir=build-$engine ;;
  *) echo "usage: scripts/test.sh [bundled|sqlcipher|system]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOGDB_WARNINGS_AS_ERRORS=ON -DLOGDB_SQLITE="$engine"
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 600
