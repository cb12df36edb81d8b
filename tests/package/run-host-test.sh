#!/usr/bin/env bash
# Installs the built logdb into a fresh prefix and builds hosts against it: with the CMake package,
# with pkg-config as docs/host.md says, and with add_subdirectory() on the sources. Runs the host's
# sequence, a host that uses every class LogDB.h declares, and the host examples of README.md and
# docs/host.md, whose output must be the one each page shows.
# usage: run-host-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-host-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# A page's host example: the first C++ block after the "host-example" marker, and the text block
# after "host-example-output".
page_block() {
  awk -v marker="<!-- $2 -->" -v fence="^\`\`\`$3" '$0 == marker {found=1; next}
       found && $0 ~ fence {inblock=1; next} inblock && /^```/ {exit} inblock {print}' "$src/$1"
}

# Builds a page's host example (and whatever else the build arguments after the page name), runs it
# in an empty directory of its own and compares its output with the page's.
run_page_example() {
  local page=$1 dir=$work/example-${1//\//-}
  mkdir -p "$dir/run"
  page_block "$page" host-example cpp > "$dir/example.cpp"
  page_block "$page" host-example-output text > "$dir/expected.txt"
  [ -s "$dir/example.cpp" ] || { echo "no host example found in $page"; exit 1; }
  [ -s "$dir/expected.txt" ] || { echo "no expected output of the host example in $page"; exit 1; }
  cmake -S "$src/tests/package/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$work/prefix" \
        -DREADME_EXAMPLE="$dir/example.cpp" >/dev/null
  cmake --build "$work/host" -j2 "${@:2}" >/dev/null
  (cd "$dir/run" && "$work/host/readme_example") > "$dir/actual.txt"
  [ -f "$dir/run/log/LogDB.db" ] || { echo "the example of $page wrote no log/LogDB.db"; exit 1; }
  diff -u "$dir/expected.txt" "$dir/actual.txt" ||
    { echo "the output of the example of $page is not the one $page shows"; exit 1; }
}

run_page_example README.md
mkdir -p "$work/run"
"$work/host/host_check" "$work/run/"
"$work/host/host_interface" "$work/run/"
# README's example writes one entry; the installed tool finds it where the example said.
if [ -x "$work/prefix/bin/logdb" ]; then
  count=$(cd "$work/example-README.md/run" && "$work/prefix/bin/logdb" count)
  [ "$count" = 1 ] || { echo "README.md's example left $count entries in log/LogDB.db, not 1"; exit 1; }
fi
run_page_example docs/host.md --target readme_example

# pkg-config, as docs/host.md says: no other package is required, and the rpath from libdir finds
# the libraries at run time.
pcdir=$(find "$work/prefix" -name logdb.pc -printf '%h\n' | head -n1)
export PKG_CONFIG_PATH="$pcdir"
[ -z "$(pkg-config --print-requires --print-requires-private logdb)" ] ||
  { echo "logdb.pc requires other packages"; exit 1; }
for host in host_check host_interface; do
  c++ -std=c++17 "$src/tests/package/host/$host.cpp" -o "$work/${host}_pc" \
      $(pkg-config --cflags --libs logdb) -Wl,-rpath,"$(pkg-config --variable=libdir logdb)"
  "$work/${host}_pc" "$work/run/pc/" >/dev/null
done

# add_subdirectory(): the libraries only, without the tests and the tool. Configured with the
# engine of the build under test, from where that build found it (nothing is fetched again).
engine_args=()
for var in LOGDB_SQLITE LOGDB_SQLITE_AMALGAMATION; do
  value=$(sed -n "s/^$var:[A-Z]*=//p" "$build/CMakeCache.txt")
  [ -z "$value" ] || engine_args+=("-D$var=$value")
done
cmake -S "$src/tests/package/host/subdir" -B "$work/subdir" -DLOGDB_SOURCE_DIR="$src" "${engine_args[@]}" >/dev/null
echo "host package test passed"
