#!/usr/bin/env bash
# Cross-builds vorn.dll, logdb.dll, logdb.exe and the tests for 64-bit Windows with MinGW-w64 in
# build-windows/, and runs the tests under Wine: the support library, the tables, the handler and
# components, the reliability tests, the tool's tests against logdb.exe, the export check, a host
# built against the installed package and the release archive unzipped and used alone. Then the
# release archive is made (scripts/package-windows.sh, into build-windows/), and stores move between
# this build and the Linux one, through the library and through the two tools
# (tests/crossplatform/run-exchange.sh). Installs what is missing.
#   scripts/windows.sh    LOGDB_LINUX_BUILD names the Linux build tree to exchange stores with
#                         (default build/, which scripts/test.sh makes; configured here if missing),
#                         LOGDB_WINDOWS_BUILD the Windows build tree (default build-windows/)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest locales

# Wine takes a program's ANSI code page from LC_ALL, and a locale the system lacks gives it the
# default one: the tests run in en_US (code page 1252, Western, where most folder names of the
# tool's tests have no place), and a host test in ru_RU (1251). Generated here when missing.
for locale in en_US ru_RU; do
  if ! locale -a 2>/dev/null | grep -qix "$locale.utf-\?8"; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  fi
done
export LC_ALL=en_US.UTF-8
dir=${LOGDB_WINDOWS_BUILD:-build-windows}
linux_dir=${LOGDB_LINUX_BUILD:-build}

cmake --preset windows -B "$dir" >/dev/null

# The build's own Wine prefix, and one Wine session for the whole run: a persistent server and its
# helper processes (services, explorer), started here with no pipe of a test as their output, which
# a test run or a test listing would otherwise wait on until they end. Stopped again at the end.
wine=$(grep '^LOGDB_WINE:' "$dir/CMakeCache.txt" | cut -d= -f2-)
wineserver=$(dirname "$wine")/wineserver
export WINEPREFIX="$PWD/$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The tests run as a user whose name is partly outside the ANSI code page ("Zoë-Łucja", LOGDB_WINE_USER
# in tests/CMakeLists.txt), so that %USERPROFILE% and %TEMP% hold it. Wine takes the profile's name
# from $USER once, when it makes the prefix: a prefix made for another user is made again.
wine_user=$(grep '^LOGDB_WINE_USER:' "$dir/CMakeCache.txt" | cut -d= -f2-)
export USER="$wine_user"
"$wineserver" -k 2>/dev/null || true
if [ -d "$WINEPREFIX" ] && [ "$(cat "$WINEPREFIX.user" 2>/dev/null)" != "$wine_user" ]; then
  rm -rf "$WINEPREFIX"
fi
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot --init </dev/null >/dev/null 2>&1
printf '%s' "$wine_user" >"$WINEPREFIX.user"

cmake --build "$dir" -j"$(nproc)"
ls -l "$dir"/bin/*.dll "$dir"/*.dll.a
# A test that fails here runs once more: about one full run in 15 under Wine had a test end at
# once with no output at all (a tool test with exit code -1; once a tables test after 0.01 s, too
# soon for any of its code to have run), most likely Wine's start of a process under load; its
# cause is not found. A test that fails twice fails the run. The Linux suite never reruns a test.
# Most of a test's time under Wine is waiting (the start of its processes): twice as many at once
# as cores.
ctest --test-dir "$dir" --output-on-failure -j"$((2 * $(nproc)))" --timeout 900 --repeat until-pass:2
scripts/package-windows.sh "$dir"

# The same stores on both systems: the exchange program of the Linux build and of this one.
if [ ! -f "$linux_dir/CMakeCache.txt" ]; then
  cmake --preset default -B "$linux_dir" >/dev/null
fi
cmake --build "$linux_dir" -j"$(nproc)" --target store_exchange logdb_cli >/dev/null
tests/crossplatform/run-exchange.sh "$linux_dir/tests/crossplatform/store_exchange" \
  "$dir/bin/store_exchange.exe" "$dir/wine-run.sh" "$linux_dir/tools/logdb" "$dir/bin/logdb.exe"
