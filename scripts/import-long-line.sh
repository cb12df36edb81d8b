#!/usr/bin/env bash
# Measures what one over-long line costs logdb import: a 200 MB line (SIZE_MB) in JSON Lines, CSV and
# a JSON array, from a file and from a pipe. Each run must be refused naming the line, with a maximum
# resident size under 128 MB; prints one line per run with the figure.
#   scripts/import-long-line.sh [SIZE_MB]     (default 200)
# LOGDB_BUILD_DIR chooses the build (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
size_mb=${1:-200}
logdb="$root/${LOGDB_BUILD_DIR:-build}/tools/logdb"
[ -x "$logdb" ] || { echo "no $logdb: build the tool first" >&2; exit 1; }
scripts/install-deps.sh time python3 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-long-line-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
unset LOGDB_KEY LOGDB_KEY_FILE

python3 - "$size_mb" <<'PY'
import sys
n = int(sys.argv[1]) << 20
with open("long.jsonl", "w") as f:
    f.write('{"event":1}\n{"event":1,"note":"')
    f.write("x" * n)
    f.write('"}\n{"event":2}\n')
with open("long.csv", "w") as f:
    f.write('event,note\n1,a\n1,"')
    f.write("x" * n)
    f.write('"\n2,b\n')
with open("long.json", "w") as f:
    f.write('[{"event":1},\n{"event":1,"note":"')
    f.write("x" * n)
    f.write('"},\n{"event":2}]\n')
PY

limit_kb=$((128 * 1024))
status=0
for input in long.jsonl long.csv long.json; do
  for how in file pipe; do
    if [ "$how" = file ]; then
      set +e; /usr/bin/time -v "$logdb" --dir "$work/" import "$input" >out 2>err; rc=$?; set -e
    else
      set +e; cat "$input" | /usr/bin/time -v "$logdb" --dir "$work/" import - >out 2>err; rc=$?; set -e
    fi
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' err)
    message=$(grep '^logdb:' err | head -1)
    printf '%-11s %-4s exit %d, max resident %d KB: %s\n' "$input" "$how" "$rc" "$kb" "$message"
    if [ "$rc" -ne 2 ] || [ "$kb" -ge "$limit_kb" ] || ! grep -q 'line [0-9]*: the .* is longer than' err; then
      status=1
    fi
  done
done
[ ! -e "$work/LogDB.db" ] || { echo "a store was made" >&2; status=1; }
exit $status
