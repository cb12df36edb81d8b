#!/usr/bin/env bash
# The Windows release as a site gets it: scripts/package-windows.sh makes the archive, which is
# unzipped into an empty folder. The archive: one top folder, under 5 MB, LICENSE and notices that
# name every bundled component, a version resource in each DLL and EXE of ours, logdb.exe's
# manifest, no debug section left in bin\ and each binary's debug file in the debug archive. Then,
# under Wine, with nothing on the DLL search path but the archive's bin\, logdb.exe plays a demo
# into a store and lists, verifies and counts it, plain and keyed (the key from LOGDB_KEY_FILE),
# and writes into folders whose names no Western code page holds; README.txt's C++ host is built
# as README.txt says (-llogdb -lvorn); and a MinGW host is built against the archive's CMake
# package and run from its build folder beside what $<TARGET_RUNTIME_DLLS> copied there.
# usage: run-archive-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-archive-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$src/scripts/package-windows.sh" "$build" "$work" >"$work/package.out"
zip=$(tail -1 "$work/package.out")
debug_zip=$(tail -2 "$work/package.out" | head -1)
name=$(basename "$zip" .zip)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
mkdir "$work/unzipped" "$work/debug" "$work/site"
(cd "$work/unzipped" && cmake -E tar xf "$zip")
(cd "$work/debug" && cmake -E tar xf "$debug_zip")
top=$work/unzipped/$name
echo "archive $name.zip: $(stat -c %s "$zip") bytes, $(cd "$work/unzipped" && find . -type f | wc -l) files"

objdump=$(sed -n 's/^LOGDB_MINGW_OBJDUMP:[A-Z]*=//p' "$build/CMakeCache.txt")
windres=${objdump%objdump}windres
wine=$(sed -n 's/^LOGDB_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
wine_user=$(sed -n 's/^LOGDB_WINE_USER:STRING=//p' "$build/CMakeCache.txt")
run() { env -u WINEPATH USER="${wine_user:-${USER:-}}" WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" "$@"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
logdb=$top/bin/logdb.exe
failures=0
check() {  # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok      $1"
  else
    echo "FAILED  $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}
yes_no() { if "$@"; then echo yes; else echo no; fi; }

# --- The archive as an installer or an auditor sees it ----------------------------------------
check "the archive is named for the version" "logdb-$version-windows-x64" "$name"
check "everything is in the one top folder $name/" "$name" \
  "$(cmake -E tar tf "$zip" | cut -d/ -f1 | sort -u | tr '\n' ' ' | sed 's/ $//')"
check "the archive is under 5 MB" yes "$(yes_no test "$(stat -c %s "$zip")" -lt $((5 * 1024 * 1024)))"
for f in README.txt LICENSE THIRD-PARTY-NOTICES.txt; do
  check "$f has Windows line ends" yes "$(yes_no grep -q $'\r$' "$top/$f")"
done
check "LICENSE is the project's" "$(cat "$src/LICENSE")" "$(tr -d '\r' <"$top/LICENSE")"
# Every bundled component and its licence text, and every DLL of bin\ that is not ours.
while IFS='|' read -r component text; do
  check "the notices hold $component" yes "$(yes_no grep -qF "$text" "$top/THIRD-PARTY-NOTICES.txt")"
done <<'CASES'
the SQLite engine (public domain)|May you do good and not evil.
SQLite3 Multiple Ciphers (MIT)|Copyright (c) 2006-2026 Ulrich Telle
the GCC Runtime Library Exception|GCC RUNTIME LIBRARY EXCEPTION
the GPL version 3 the exception adds to|Version 3, 29 June 2007
winpthreads (MIT)|Copyright (c) 2011-2016 mingw-w64 project
the MinGW-w64 runtime (ZPL 2.1)|Names of the copyright holders must not be used to endorse or
CLI11 (BSD-3-clause)|developed by Henry Schreiner
nlohmann-json (MIT)|Copyright (c) 2013-2022 Niels Lohmann
CASES
for dll in "$top"/bin/lib*.dll; do
  check "the notices name $(basename "$dll")" yes "$(yes_no grep -qF "bin\\$(basename "$dll")" "$top/THIRD-PARTY-NOTICES.txt")"
done
check "no placeholder is left in the notices" 0 "$(grep -c '@[A-Z0-9_]*@' "$top/THIRD-PARTY-NOTICES.txt" || true)"

# Version resources, read back from the binaries as Explorer's Details does.
for binary in logdb.exe logdb.dll vorn.dll; do
  "$windres" -i "$top/bin/$binary" -O rc >"$work/$binary.rc"
  resource() { sed -n "s/^ *VALUE \"$1\", \"\\(.*\\)\"\$/\\1/p" "$work/$binary.rc"; }
  check "$binary: FileVersion" "$version" "$(resource FileVersion)"
  check "$binary: ProductVersion" "$version" "$(resource ProductVersion)"
  check "$binary: ProductName" logdb "$(resource ProductName)"
  check "$binary: OriginalFilename" "$binary" "$(resource OriginalFilename)"
  check "$binary: a FileDescription" yes "$(yes_no test -n "$(resource FileDescription)")"
  check "$binary: numeric FILEVERSION" "${version//./, }, 0" "$(sed -n 's/^ *FILEVERSION //p' "$work/$binary.rc")"
done
# logdb.exe's manifest (resource 1 of type 24, RT_MANIFEST).
while IFS='|' read -r setting text; do
  check "logdb.exe's manifest: $setting" yes "$(yes_no grep -qF "$text" "$work/logdb.exe.rc")"
done <<'CASES'
a manifest as resource 1|1 24 /* RT_MANIFEST */
UTF-8 as the active code page|WindowsSettings"">UTF-8</activeCodePage>
long paths|WindowsSettings"">true</longPathAware>
Windows 10 and later|<supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""/>
CASES

# Stripped binaries, each with its debug file in the debug archive.
objcopy=${objdump%objdump}objcopy
debug_link() {  # the file name a binary's .gnu_debuglink holds (then padding and a checksum)
  "$objcopy" --dump-section .gnu_debuglink="$work/link" "$1" "$work/link-copy" 2>/dev/null || { echo none; return; }
  tr '\0' '\n' <"$work/link" | head -1
}
has_debug_info() { "$objdump" -h "$1" | grep -q ' \.debug_info '; }
check "the debug archive has the same top folder" "$name" "$(ls "$work/debug")"
for binary in "$top"/bin/*.exe "$top"/bin/*.dll; do
  base=$(basename "$binary")
  check "$base: no debug section" "" \
    "$("$objdump" -h "$binary" | awk '$2 ~ /^\.(debug|zdebug)/ {printf "%s ", $2}')"
  check "$base: names its debug file" "$base.debug" "$(debug_link "$binary")"
  check "$base.debug: holds the debug sections" yes "$(yes_no has_debug_info "$work/debug/$name/bin/$base.debug")"
done

# --- The tool from the archive alone ---------------------------------------------------------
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

# README.txt's ways to write a key file in cmd, run by Wine's cmd: the key, and no space after it.
tr -d '\r' <"$top/README.txt" | sed -n 's/^    \(.*set \/p=the key>.*\|>.* echo the key\)$/\1/p' >"$work/cmd-lines"
check "README.txt shows two cmd lines that write a key file" 2 "$(wc -l <"$work/cmd-lines")"
n=0
while read -r line; do
  n=$((n + 1))
  printf '@echo off\r\n%s\r\n' "$(sed -e 's/the key/archive test key/' -e "s/>[^ ]*site7\.key/>cmd$n.key/" <<<"$line")" \
    >"$work/site/cmd$n.bat"
  (cd "$work/site" && run cmd /c "cmd$n.bat" </dev/null >/dev/null 2>&1)
  check "README.txt's cmd line $n writes the key" 120 \
    "$(LOGDB_KEY_FILE="$(winpath "$work/site/cmd$n.key")" run "$logdb" --name keyed count 2>&1 | tr -d '\r')"
done <"$work/cmd-lines"

# The manifest at work: Wine's code page is Western (1252), and each folder is the one named.
for folder in Ωmega Журнал 日志 Zoë Łódź; do
  run "$logdb" --dir "$folder\\" add --event 1 --user Zoë >/dev/null 2>&1 || true
  check "an entry in $folder\\LogDB.db" 1 "$(run "$logdb" --dir "$folder\\" count 2>&1 | tr -d '\r')"
  check "$folder\\ is the folder of that name" yes "$([ -f "$work/site/$folder/LogDB.db" ] && echo yes || echo no)"
done

# --- Hosts ------------------------------------------------------------------------------------
cxx=x86_64-w64-mingw32-g++-posix  # cmake/mingw-w64-x86_64.cmake's compiler
# README.txt's C++ host, built as README.txt builds it (its include and library folders, both
# libraries) and run beside the five DLLs of bin\.
mkdir "$work/readme-host" "$work/readme-run"
tr -d '\r' <"$top/README.txt" | awk '/^A C\+\+ host, app\.cpp:$/ {found = 1; next}
  found && /^[^ ]/ {exit} found {sub(/^    /, ""); print}' >"$work/readme-host/app.cpp"
check "README.txt shows a C++ host" yes "$(yes_no grep -q 'int main()' "$work/readme-host/app.cpp")"
check "README.txt links it with -llogdb -lvorn" yes \
  "$(yes_no grep -q -- '-llogdb -lvorn -o app.exe'$'\r''$' "$top/README.txt")"
"$cxx" -std=c++17 -I"$top/include/logdb" "$work/readme-host/app.cpp" -L"$top/lib" -llogdb -lvorn \
  -o "$work/readme-host/app.exe"
cp "$top"/bin/*.dll "$work/readme-host/"
check "README.txt's host writes its entry" "AddClientLog returned 0" \
  "$(cd "$work/readme-run" && run "$work/readme-host/app.exe" | tr -d '\r')"

# A MinGW host from the archive's CMake package alone, run from its build folder.
cmake -S "$src/tests/package/windows" -B "$work/host" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH="$work/unzipped" -DCMAKE_PREFIX_PATH="$top" \
  -DHOST_CHECK="$src/tests/package/host/host_check.cpp" -DREADME_EXAMPLE="" >/dev/null
cmake --build "$work/host" -j2 >/dev/null
check "the host found logdb in the archive" "$top/lib/cmake/logdb" \
  "$(sed -n 's/^logdb_DIR:PATH=//p' "$work/host/CMakeCache.txt")"
check "\$<TARGET_RUNTIME_DLLS> names the five DLLs of the archive's bin\\" \
  "$(cd "$top/bin" && ls ./*.dll | sed "s|^\./|$top/bin/|" | LC_ALL=C sort | tr '\n' ' ')" \
  "$(LC_ALL=C sort "$work/host/runtime-dlls-host_check.txt" | grep . | tr '\n' ' ')"
mkdir "$work/host-run"
status=0
run "$work/host/host_check.exe" "$(winpath "$work/host-run")\\" >"$work/host.out" 2>&1 || status=$?
check "the host runs from its build folder" 0 "$status"
[ "$status" -eq 0 ] || cat "$work/host.out"

[ $failures -eq 0 ] || { echo "$failures archive check(s) failed"; exit 1; }
echo "Windows archive test passed"
