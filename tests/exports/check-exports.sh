#!/usr/bin/env bash
# Checks that a shared library exports exactly the declarations it should, and none of the SQLite
# engine's functions. With STATIC_SQLITE=1 (the engine is linked in) it also checks that the library
# takes no SQLite function from another library: no sqlite3_ import, no SQLite DLL.
# usage: [OBJDUMP=...] [STATIC_SQLITE=1] check-exports.sh LIBRARY ALLOWED_REGEX REQUIRED_SYMBOL...
set -euo pipefail
lib=$1 allowed=$2
shift 2
case "$lib" in
  *.dll)  # the export table of a PE file; its import table names the DLLs and functions it takes
    headers=$("${OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$lib")
    symbols=$(printf '%s\n' "$headers" |
      sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -nE 's/^\s*\[\s*[0-9]+\] //p' | c++filt)
    imports=$(printf '%s\n' "$headers" | sed -nE 's/^\s*DLL Name: (.*)/\1/p; s/^\s+[0-9a-f]+\s+[0-9]+\s+(\S+)$/\1/p') ;;
  *)
    symbols=$(nm -D --defined-only "$lib" | c++filt | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
    imports=$(nm -D --undefined-only "$lib" | sed -E 's/^\s*[A-Za-z] //'; readelf -d "$lib" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p') ;;
esac
prefix='^((typeinfo|typeinfo name|vtable|VTT) for |construction vtable for [^ ]+-in-|(non-)?virtual thunk to )?'
extra=$(printf '%s\n' "$symbols" | grep -vE "${prefix}(${allowed})" || true)
status=0
engine=$(printf '%s\n' "$symbols" | grep -E '^sqlite3' || true)
if [ -n "$engine" ]; then
  echo "exports SQLite engine functions:"
  printf '%s\n' "$engine" | sed 's/^/  /'
  status=1
fi
if [ "${STATIC_SQLITE:-0}" = 1 ]; then
  taken=$(printf '%s\n' "$imports" | grep -iE '^sqlite3|sqlite|sqlcipher' || true)
  if [ -n "$taken" ]; then
    echo "takes SQLite from outside, though the engine is linked in:"
    printf '%s\n' "$taken" | sed 's/^/  /'
    status=1
  fi
fi
if [ -n "$extra" ]; then
  echo "exported but not declared for hosts:"
  printf '%s\n' "$extra" | sed 's/^/  /'
  status=1
fi
# From a here-string, not a pipe: grep -q stops at the first match, and with pipefail the writer's
# SIGPIPE would fail the pipeline and report a symbol that is there as missing.
for s in "$@"; do
  if ! grep -qxF -- "$s" <<<"$symbols"; then
    echo "missing export: $s"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$(printf '%s\n' "$symbols" | wc -l) exports of $(basename "$lib"), all declared, none of SQLite"
exit $status
