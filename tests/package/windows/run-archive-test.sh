#!/usr/bin/env bash
# The Windows release as a site gets it: scripts/package-windows.sh makes the archive, which is
# unzipped into an empty folder; under Wine, with nothing on the DLL search path but the archive's
# bin\, logdb.exe plays a demo into a store and lists, verifies and counts it, plain and keyed (the
# key from LOGDB_KEY_FILE); then a MinGW host is built against the archive's CMake package and run
# beside the archive's DLLs.
# usage: run-archive-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-archive-XXXXXX")
trap 'rm -rf "$work"' EXIT

zip=$("$src/scripts/package-windows.sh" "$build" "$work" | tail -1)
mkdir "$work/unzipped" "$work/site"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
echo "archive $(basename "$zip"): $(cd "$work/unzipped" && find . -type f | wc -l) files"
grep -q $'\r$' "$work/unzipped/README.txt" || { echo "README.txt lacks Windows line ends"; exit 1; }

wine=$(sed -n 's/^LOGDB_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
run() { env -u WINEPATH WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" "$@"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
logdb=$work/unzipped/bin/logdb.exe
failures=0
check() {  # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok      $1"
  else
    echo "FAILED  $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}
cd "$work/site"

run "$logdb" demo --entries 300 --threads 2 >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; exit 1; }
check "demo writes log\\LogDB.db" yes "$([ -f log/LogDB.db ] && echo yes || echo no)"
check "list --last 5 lists five entries" 7 "$(run "$logdb" list --last 5 | wc -l)"
check "list -o json lists every entry" 300 "$(run "$logdb" list -o json | wc -l)"
status=0
run "$logdb" verify >"$work/verify.out" || status=$?
check "verify finds the store sound" 0 "$status"

# A keyed store, its key in a key file.
printf 'archive test key\r\n' >"$work/site.key"
LOGDB_KEY="archive test key" run "$logdb" --name keyed demo --entries 120 --threads 1 >/dev/null
check "keyed count with LOGDB_KEY_FILE" 120 "$(LOGDB_KEY_FILE="$(winpath "$work/site.key")" run "$logdb" --name keyed count | tr -d '\r')"
status=0
run "$logdb" --name keyed count >/dev/null 2>&1 || status=$?
check "keyed store without a key is refused" 3 "$status"

# A MinGW host from the archive's CMake package alone.
cmake -S "$src/tests/package/windows" -B "$work/host" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH="$work/unzipped" -DCMAKE_PREFIX_PATH="$work/unzipped" \
  -DHOST_CHECK="$src/tests/package/host/host_check.cpp" -DREADME_EXAMPLE="" >/dev/null
cmake --build "$work/host" -j2 >/dev/null
check "the host found logdb in the archive" "$work/unzipped/lib/cmake/logdb" \
  "$(sed -n 's/^logdb_DIR:PATH=//p' "$work/host/CMakeCache.txt")"
mkdir "$work/app" "$work/app-run"
cp "$work/host/host_check.exe" "$work/unzipped"/bin/*.dll "$work/app/"
status=0
run "$work/app/host_check.exe" "$(winpath "$work/app-run")\\" >"$work/host.out" 2>&1 || status=$?
check "the host runs beside the archive's DLLs" 0 "$status"
[ "$status" -eq 0 ] || cat "$work/host.out"

[ $failures -eq 0 ] || { echo "$failures archive check(s) failed"; exit 1; }
echo "Windows archive test passed"
