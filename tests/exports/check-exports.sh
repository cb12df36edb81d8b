#!/usr/bin/env bash
# Checks that a shared library exports exactly the declarations it should.
# usage: check-exports.sh LIBRARY ALLOWED_REGEX REQUIRED_SYMBOL...
set -euo pipefail
lib=$1 allowed=$2
shift 2
case "$lib" in
  *.dll)  # the export table of a PE file
    symbols=$("${OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$lib" |
      sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -nE 's/^\s*\[\s*[0-9]+\] //p' | c++filt) ;;
  *)
    symbols=$(nm -D --defined-only "$lib" | c++filt | sed -E 's/^[0-9a-f]+ [A-Za-z] //') ;;
esac
prefix='^((typeinfo|typeinfo name|vtable|VTT) for |construction vtable for [^ ]+-in-|(non-)?virtual thunk to )?'
extra=$(printf '%s\n' "$symbols" | grep -vE "${prefix}(${allowed})" || true)
status=0
if [ -n "$extra" ]; then
  echo "exported but not declared for hosts:"
  printf '  %s\n' "$extra"
  status=1
fi
for s in "$@"; do
  if ! printf '%s\n' "$symbols" | grep -qxF -- "$s"; then
    echo "missing export: $s"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$(printf '%s\n' "$symbols" | wc -l) exports of $(basename "$lib"), all declared"
exit $status
