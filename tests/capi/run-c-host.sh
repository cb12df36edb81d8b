#!/usr/bin/env bash
# Runs the C host (LogdbCHost.c) in a fresh folder of its own and checks that its store is in the
# folder of exactly the name it gave in UTF-8, also under Wine whatever the code page.
# usage: run-c-host.sh PROGRAM [EMULATOR]   (a Windows program runs under EMULATOR, the folder as Z:...)
set -euo pipefail
program=$1 emulator=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-c-host-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -n "$emulator" ]; then
  "$emulator" "$program" "Z:$work/"
else
  "$program" "$work/"
fi
[ -f "$work/Журнал-Zoë/LogDB.db" ] || { echo "no store in the folder Журнал-Zoë; the folder holds:"; ls -R "$work"; exit 1; }
