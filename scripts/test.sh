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
preset=$engine
[ "$engine" != bundled ] || preset=default
cmake --preset "$preset"
cmake --build "$dir" -j"$(nproc)"
# Most tests wait (on processes they start and kill, on timeouts): twice as many at once as cores.
ctest --test-dir "$dir" --output-on-failure -j"$((2 * $(nproc)))" --timeout 600
