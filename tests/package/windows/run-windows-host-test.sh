#!/usr/bin/env bash
# Installs the MinGW build into a fresh prefix, checks that it holds what a Windows host builds
# against, builds a MinGW host with find_package(logdb CONFIG) against it, and runs the host under
# Wine from its build folder, beside the DLLs its build copied there from what
# $<TARGET_RUNTIME_DLLS> names: exactly logdb.dll, vorn.dll and the compiler's runtime, all from the
# prefix.
# usage: run-windows-host-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-winhost-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/logdb.dll bin/vorn.dll bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll lib/liblogdb.dll.a lib/libvorn.dll.a include/logdb/LogDB.h \
         include/logdb/ILogDBHandler.h include/logdb/VornExport.h lib/cmake/logdb/logdbConfig.cmake \
         lib/cmake/logdb/logdbConfigVersion.cmake lib/cmake/logdb/logdbTargets.cmake; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; status=1; }
done
# The engine stays inside logdb.dll: no SQLite header, library or DLL is installed for hosts.
sqlite=$(find "$prefix" -iname '*sqlite*' -o -iname '*sqlcipher*')
[ -z "$sqlite" ] || { echo "installed SQLite files: $sqlite"; status=1; }
[ $status -eq 0 ] || exit 1

# The host examples of README.md and docs/host.md: on each page the first C++ block after the
# "host-example" marker, and the text block after "host-example-output". The first page's build
# makes the host check too; each further page's example is built into the same tree on its own.
page_block() {
  awk -v marker="<!-- $2 -->" -v fence="^\`\`\`$3" '$0 == marker {found=1; next}
       found && $0 ~ fence {inblock=1; next} inblock && /^```/ {exit} inblock {print}' "$src/$1"
}
page_example() {
  page_block "$1" host-example cpp >"$2.cpp"
  page_block "$1" host-example-output text >"$2.txt"
  [ -s "$2.cpp" ] || { echo "no host example found in $1"; exit 1; }
  [ -s "$2.txt" ] || { echo "no expected output of the host example in $1"; exit 1; }
}
build_example() {
  cmake -S "$src/tests/package/windows" -B "$work/host" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DHOST_CHECK="$src/tests/package/host/host_check.cpp" -DREADME_EXAMPLE="$1" >/dev/null
  cmake --build "$work/host" -j2 "${@:2}" >/dev/null
}
pages=(README.md docs/host.md)
mkdir -p "$work/examples"
for i in "${!pages[@]}"; do page_example "${pages[$i]}" "$work/examples/example$i"; done
build_example "$work/examples/example0.cpp"
logdb_dir=$(sed -n 's/^logdb_DIR:PATH=//p' "$work/host/CMakeCache.txt")
[ "$logdb_dir" = "$prefix/lib/cmake/logdb" ] || { echo "found logdb in $logdb_dir, not in the prefix"; exit 1; }
app=$work/host
cp "$app/readme_example.exe" "$app/example0.exe"
for i in "${!pages[@]}"; do
  [ "$i" -gt 0 ] || continue
  build_example "$work/examples/example$i.cpp" --target readme_example
  cp "$app/readme_example.exe" "$app/example$i.exe"
done

# What $<TARGET_RUNTIME_DLLS> brought into the build folder: the two DLLs of the package and the
# compiler's runtime, each from the prefix's bin/.
expected="$prefix/bin/libgcc_s_seh-1.dll $prefix/bin/libstdc++-6.dll $prefix/bin/libwinpthread-1.dll $prefix/bin/logdb.dll $prefix/bin/vorn.dll"
for program in host_check readme_example; do
  listed=$(LC_ALL=C sort "$app/runtime-dlls-$program.txt" | grep . | tr '\n' ' ' | sed 's/ $//')
  [ "$listed" = "$expected" ] || { echo "\$<TARGET_RUNTIME_DLLS:$program> names '$listed', not '$expected'"; exit 1; }
done
echo "the host's build folder holds: $(cd "$app" && ls ./*.dll | xargs -n1 basename | tr '\n' ' ')"

# Under Wine, in the build's prefix, with nothing on the DLL search path but the program's folder.
wine=$(sed -n 's/^LOGDB_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
wine_user=$(sed -n 's/^LOGDB_WINE_USER:STRING=//p' "$build/CMakeCache.txt")
run() { env -u WINEPATH USER="${wine_user:-${USER:-}}" WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" "$@"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
mkdir -p "$work/run"
run "$app/host_check.exe" "$(winpath "$work/run")\\"
for i in "${!pages[@]}"; do
  mkdir -p "$work/run$i"
  (cd "$work/run$i" && run "$app/example$i.exe") | tr -d '\r' >"$work/examples/actual$i.txt"
  [ -f "$work/run$i/log/LogDB.db" ] || { echo "the example of ${pages[$i]} wrote no log/LogDB.db"; exit 1; }
  diff -u "$work/examples/example$i.txt" "$work/examples/actual$i.txt" ||
    { echo "the output of the example of ${pages[$i]} is not the one ${pages[$i]} shows"; exit 1; }
done
echo "Windows host package test passed"
