#!/usr/bin/env bash
# Moves stores between Linux and Windows (run under Wine): each store is written, or left with a WAL
# by a writer killed with SIGKILL, on one system and must open, list and count on the other, then
# again on the first. Plain stores of the same entries are the same bytes on both systems, and
# Debian's sqlcipher shell reads the keyed store written on Windows.
#   run-exchange.sh LINUX_STORE_EXCHANGE WINDOWS_STORE_EXCHANGE_EXE WINE_RUN
set -euo pipefail
linux=$1 windows=$2 wine=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-exchange-XXXXXX")
trap 'rm -rf "$work"' EXIT
export LOGDB_KEY
count=500

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# on SIDE COMMAND PATH COUNT: runs store_exchange on Linux or on Windows.
on() {
  local side=$1 command=$2 path=$3 n=$4
  if [ "$side" = linux ]; then
    "$linux" "$command" "$path" "$n"
  else
    "$wine" "$windows" "$command" "$(winpath "$path")" "$n"
  fi
}

# crash SIDE PATH COUNT: a writer commits COUNT entries into the WAL, opens a transaction it never
# commits, says "ready" and is killed there.
crash() {
  local side=$1 path=$2 n=$3 out="$work/crash.out" pid
  : >"$out"
  if [ "$side" = linux ]; then
    "$linux" crash "$path" "$n" >"$out" &
  else
    "$wine" "$windows" crash "$(winpath "$path")" "$n" >"$out" &
  fi
  pid=$!
  local deadline=$((SECONDS + 120))
  until tr -d '\r' <"$out" | grep -qx ready; do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || true
      echo "the writer on $side ended before it was ready" >&2
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      kill -9 "$pid"
      echo "the writer on $side was not ready within 120 s" >&2
      return 1
    fi
    sleep 0.1
  done
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  if [ ! -s "$path-wal" ]; then
    echo "the writer killed on $side left no WAL" >&2
    return 1
  fi
  echo "writer killed on $side: $(stat -c %s "$path") bytes of store, $(stat -c %s "$path-wal") of WAL"
}

other() { [ "$1" = linux ] && echo windows || echo linux; }

failures=0
# step NAME FUNCTION ARGS...: each function returns at its first failure.
step() {
  local name=$1
  shift
  if ("$@"); then
    echo "ok      $name"
  else
    echo "FAILED  $name"
    failures=$((failures + 1))
  fi
}

written_and_read() {  # SIDE KEY
  local side=$1 path="$work/$1-$2.db"
  LOGDB_KEY=$([ "$2" = keyed ] && echo "exchange key" || echo "")
  on "$side" write "$path" $count >/dev/null || return 1
  on "$(other "$side")" check "$path" $count >/dev/null || return 1
  on "$side" check "$path" $count >/dev/null
}

killed_and_recovered() {  # SIDE
  local side=$1 path="$work/$1-killed.db"
  LOGDB_KEY="exchange key"
  crash "$side" "$path" $count || return 1
  on "$(other "$side")" check "$path" $count >/dev/null || return 1
  on "$side" check "$path" $count >/dev/null
}

# The same entries written on each side make the same file, byte for byte: same engine, same
# settings, same page layout (keyed files differ by their random salt and IVs).
same_bytes() {
  LOGDB_KEY=""
  on linux write "$work/same-linux.db" $count >/dev/null || return 1
  on windows write "$work/same-windows.db" $count >/dev/null || return 1
  cmp "$work/same-linux.db" "$work/same-windows.db"
}

read_by_sqlcipher() {
  local path="$work/sqlcipher.db" sql out
  LOGDB_KEY="exchange key"
  on windows write "$path" $count >/dev/null || return 1
  sql="PRAGMA key = 'exchange key'; PRAGMA cipher_page_size = 4096; SELECT count(*) FROM ClientLog;"
  out=$(sqlcipher "$path" "$sql" 2>&1)
  [ "$out" = "$count" ] || { echo "sqlcipher printed: $out" >&2; return 1; }
}

step "keyed store written on Windows, read on Linux" written_and_read windows keyed
step "keyed store written on Linux, read on Windows" written_and_read linux keyed
step "plain store written on Windows, read on Linux" written_and_read windows plain
step "plain store written on Linux, read on Windows" written_and_read linux plain
step "WAL of a writer killed on Windows, recovered on Linux" killed_and_recovered windows
step "WAL of a writer killed on Linux, recovered on Windows" killed_and_recovered linux
step "plain stores of the same entries are the same bytes on both systems" same_bytes
if command -v sqlcipher >/dev/null; then
  step "keyed store written on Windows, read by Debian's sqlcipher shell" read_by_sqlcipher
else
  echo "skipped keyed store read by sqlcipher: no sqlcipher shell"
fi
[ $failures -eq 0 ] || { echo "$failures cross-platform check(s) failed"; exit 1; }
