#!/usr/bin/env bash
# Moves stores between Linux and Windows (run under Wine): each store is written, or left with a WAL
# by a writer killed with SIGKILL, on one system and must open, list and count on the other, then
# again on the first. Plain stores of the same entries are the same bytes on both systems, and
# Debian's sqlcipher shell reads the keyed store written on Windows. Given the two logdb tools,
# a store that one of them imports (keyed and plain) lists the same, byte for byte, with the other.
#   run-exchange.sh LINUX_STORE_EXCHANGE WINDOWS_STORE_EXCHANGE_EXE WINE_RUN [LINUX_LOGDB WINDOWS_LOGDB_EXE]
set -euo pipefail
linux=$1 windows=$2 wine=$3 linux_tool=${4:-} windows_tool=${5:-}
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

# tool SIDE ARGS...: the logdb tool of one side; paths in ARGS are Linux paths, given to the Windows
# tool as Z:\... paths.
tool() {
  local side=$1
  shift
  if [ "$side" = linux ]; then
    "$linux_tool" "$@"
  else
    local args=() a
    for a in "$@"; do
      case $a in /*) args+=("$(winpath "$a")") ;; *) args+=("$a") ;; esac
    done
    "$wine" "$windows_tool" "${args[@]}"
  fi
}

# Entries with texts that show a byte out of place: UTF-8, quotes, a comma, a line break.
tool_input() {
  local i
  for i in $(seq 1 $count); do
    printf '{"event": %d, "time": %d, "user": "op%d", "device_name": "Cam\u00e9ra \u5317\u9580 %d", ' \
      $((1 + i % 18)) $((1767225600 + i * 7)) $((i % 5)) "$i"
    printf '"channel_id": "CH-%02d", "note": "note %d, \\"quoted\\"\\nsecond line"}\n' $((i % 16)) "$i"
  done
}

tool_written_and_listed() {  # SIDE KEY
  local side=$1 dir="$work/tool-$1-$2" other_side out
  other_side=$(other "$side")
  LOGDB_KEY=$([ "$2" = keyed ] && echo "tool exchange key" || echo "")
  tool_input >"$work/tool-input.jsonl"
  tool "$side" --dir "$dir" import "$work/tool-input.jsonl" >/dev/null || return 1
  for format in json csv table; do
    tool "$side" --utc --dir "$dir" list -o "$format" >"$work/listed-$side.$format" || return 1
    tool "$other_side" --utc --dir "$dir" list -o "$format" >"$work/listed-$other_side.$format" || return 1
    cmp "$work/listed-$side.$format" "$work/listed-$other_side.$format" || return 1
  done
  [ "$(wc -l <"$work/listed-$side.json")" -eq $count ] || { echo "listed $(wc -l <"$work/listed-$side.json") entries" >&2; return 1; }
  out=$(tool "$other_side" --dir "$dir" count | tr -d '\r')
  [ "$out" = "$count" ] || { echo "count on $other_side: $out" >&2; return 1; }
  tool "$other_side" --dir "$dir" verify >/dev/null || { echo "verify failed on $other_side" >&2; return 1; }
  # A wrong key is refused on the other side too.
  if [ "$2" = keyed ]; then
    LOGDB_KEY="not the key"
    if tool "$other_side" --dir "$dir" count >/dev/null 2>&1; then echo "a wrong key opened it" >&2; return 1; fi
  fi
}

step "keyed store written on Windows, read on Linux" written_and_read windows keyed
step "keyed store written on Linux, read on Windows" written_and_read linux keyed
step "plain store written on Windows, read on Linux" written_and_read windows plain
step "plain store written on Linux, read on Windows" written_and_read linux plain
step "WAL of a writer killed on Windows, recovered on Linux" killed_and_recovered windows
step "WAL of a writer killed on Linux, recovered on Windows" killed_and_recovered linux
step "plain stores of the same entries are the same bytes on both systems" same_bytes
if [ -n "$linux_tool" ] && [ -n "$windows_tool" ]; then
  step "keyed store imported by logdb.exe lists the same with the Linux logdb" tool_written_and_listed windows keyed
  step "plain store imported by logdb.exe lists the same with the Linux logdb" tool_written_and_listed windows plain
  step "keyed store imported by the Linux logdb lists the same with logdb.exe" tool_written_and_listed linux keyed
  step "plain store imported by the Linux logdb lists the same with logdb.exe" tool_written_and_listed linux plain
fi
if command -v sqlcipher >/dev/null; then
  step "keyed store written on Windows, read by Debian's sqlcipher shell" read_by_sqlcipher
else
  echo "skipped keyed store read by sqlcipher: no sqlcipher shell"
fi
[ $failures -eq 0 ] || { echo "$failures cross-platform check(s) failed"; exit 1; }
