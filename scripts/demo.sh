#!/usr/bin/env bash
# Builds logdb (installing missing Debian packages first), installs it into PREFIX (default
# ~/.local: the command is then PREFIX/bin/logdb) and plays its demo session into a fresh
# log/LogDB.db under the repository. Extra arguments go to 'logdb demo'.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${PREFIX:-$HOME/.local}

scripts/install-deps.sh
cmake --preset default >/dev/null
# The tool and what an install puts beside it: the libraries, headers and package files.
cmake --build build -j"$(nproc)" --target logdb_cli logdb vorn
cmake --install build --prefix "$prefix" >/dev/null
# A store an earlier demo left would get a second session: the tour in README starts from one.
rm -f log/LogDB.db log/LogDB.db-wal log/LogDB.db-shm log/LogDB.db-journal
"$prefix/bin/logdb" demo "$@"
echo
echo "logdb is installed as $prefix/bin/logdb (the build's own copy is build/tools/logdb)."
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "It is not on PATH yet: export PATH=\"$prefix/bin:\$PATH\"" ;;
esac
