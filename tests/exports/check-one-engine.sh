#!/usr/bin/env bash
# Checks that every program and library of the build holds at most one SQLite engine: a binary that
# defines the engine's functions must not also load liblogdb (logdb.dll) or a SQLite library, and must
# define them once. Two engines in one process would each keep their own POSIX locks of a store, and
# closing one would silently drop the other's.
# usage: [NM=...] [OBJDUMP=...] check-one-engine.sh BINARY...
set -euo pipefail
status=0
for bin in "$@"; do
  case "$bin" in
    *.exe|*.dll)
      defined=$("${NM:-x86_64-w64-mingw32-nm}" "$bin" 2>/dev/null | grep -cE ' [Tt] _?sqlite3_open_v2$' || true)
      loaded=$("${OBJDUMP:-x86_64-w64-mingw32-objdump}" -p "$bin" | sed -nE 's/^\s*DLL Name: (.*)/\1/p' |
        grep -iE '^(logdb\.dll|.*sqlite.*|.*sqlcipher.*)$' || true) ;;
    *)
      defined=$(nm "$bin" 2>/dev/null | grep -cE ' [Tt] sqlite3_open_v2$' || true)
      loaded=$(readelf -d "$bin" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p' |
        grep -E '^lib(logdb|sqlite3|sqlcipher)\.so' || true) ;;
  esac
  engines=$defined
  [ -z "$loaded" ] || engines=$((engines + $(printf '%s\n' "$loaded" | wc -l)))
  name=$(basename "$bin")
  if [ "$engines" -gt 1 ]; then
    echo "$name holds $engines SQLite engines: $defined defined in it${loaded:+, and it loads $(echo $loaded)}"
    status=1
  else
    what="no engine"
    [ "$defined" -eq 1 ] && what="its own engine"
    [ -n "$loaded" ] && what="the engine of $(echo $loaded)"
    echo "ok  $name: $what"
  fi
done
exit $status
