#!/usr/bin/env bash
# Compiles the C host that README.txt of the Windows release shows (its text is inside
# scripts/package-windows.sh) as C99 against this build's library, runs it in an empty folder and
# checks that it wrote its entry where it says, "C:/ProgramData/Site7/log/LogDB.db" (a relative
# path here).
# usage: run-readme-c-host.sh SOURCE_DIR LIBLOGDB C_COMPILER
set -euo pipefail
src=$1 lib=$2 cc=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-readme-c-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The indented block from its first #include to the closing brace of main, after the section's heading.
awk '/^The C interface \(any compiler\)/ {section=1}
     section && /^    #include/ {code=1}
     code && /^    int main/ {in_main=1}
     code {print substr($0, 5)}
     in_main && /^    }$/ {exit}' "$src/scripts/package-windows.sh" | sed 's/\\\\/\\/g' > "$work/host.c"
grep -q 'logdb_close' "$work/host.c" || { echo "no C host found in README.txt's section"; exit 1; }
"$cc" -std=c99 -Wall -Werror -I"$src/include" "$work/host.c" -o "$work/host" \
  -L"$(dirname "$lib")" -llogdb -Wl,-rpath,"$(dirname "$lib")"
mkdir "$work/run"
(cd "$work/run" && "$work/host") > "$work/output.txt"
grep -qx '[01] entries' "$work/output.txt" || { echo "unexpected output:"; cat "$work/output.txt"; exit 1; }
[ -f "$work/run/C:/ProgramData/Site7/log/LogDB.db" ] || { echo "the example wrote no C:/ProgramData/Site7/log/LogDB.db"; exit 1; }
