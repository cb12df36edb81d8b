#!/usr/bin/env bash
# Builds logdb (installing missing Debian packages first) and plays its demo session into
# log/LogDB.db under the repository. Extra arguments go to 'logdb demo'.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target logdb_cli
exec build/tools/logdb demo "$@"
