#!/usr/bin/env bash
# Installs the built logdb into a fresh prefix and builds hosts against it: with the CMake package,
# with pkg-config as the README says, and with add_subdirectory() on the sources. Runs the host's
# sequence, a host that uses every class LogDB.h declares, and the README's example, whose output
# must be the one the README shows.
# usage: run-host-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-host-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# The README's host example: the first C++ block after the "host-example" marker, and the text
# block after "host-example-output".
readme_block() {
  awk -v marker="<!-- $1 -->" -v fence="^\`\`\`$2" '$0 == marker {found=1; next}
       found && $0 ~ fence {inblock=1; next} inblock && /^```/ {exit} inblock {print}' "$src/README.md"
}
readme_block host-example cpp > "$work/readme_example.cpp"
readme_block host-example-output text > "$work/readme_expected.txt"
[ -s "$work/readme_example.cpp" ] || { echo "no host example found in README.md"; exit 1; }
[ -s "$work/readme_expected.txt" ] || { echo "no expected output of the host example in README.md"; exit 1; }

cmake -S "$src/tests/package/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DREADME_EXAMPLE="$work/readme_example.cpp" >/dev/null
cmake --build "$work/host" -j2 >/dev/null
mkdir -p "$work/run" "$work/readme"
"$work/host/host_check" "$work/run/"
"$work/host/host_interface" "$work/run/"
(cd "$work/readme" && "$work/host/readme_example") > "$work/readme_actual.txt"
[ -f "$work/readme/log/LogDB.db" ] || { echo "README example wrote no log/LogDB.db"; exit 1; }
diff -u "$work/readme_expected.txt" "$work/readme_actual.txt" ||
  { echo "the README example's output is not the one README.md shows"; exit 1; }

# pkg-config, as README.md says: no other package is required, and the rpath from libdir finds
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
