#!/usr/bin/env bash
# Installs the built logdb into a fresh prefix, builds a host project against it (CMake package and
# pkg-config), and runs the host's sequence and the README's example.
# usage: run-host-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-host-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# The README's host example: the first C++ block after the "host-example" marker.
awk '/<!-- host-example -->/ {found=1; next} found && /^```cpp/ {inblock=1; next}
     inblock && /^```/ {exit} inblock {print}' "$src/README.md" > "$work/readme_example.cpp"
[ -s "$work/readme_example.cpp" ] || { echo "no host example found in README.md"; exit 1; }

cmake -S "$src/tests/package/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DREADME_EXAMPLE="$work/readme_example.cpp" >/dev/null
cmake --build "$work/host" -j2 >/dev/null
mkdir -p "$work/run"
"$work/host/host_check" "$work/run/"
(cd "$work/run" && "$work/host/readme_example")
[ -f "$work/run/log/LogDB.db" ] || { echo "README example wrote no log/LogDB.db"; exit 1; }

# pkg-config: the same host compiled by hand.
libdir=$(find "$work/prefix" -name logdb.pc -printf '%h\n' | head -n1)
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs logdb)
c++ -std=c++17 "$src/tests/package/host/host_check.cpp" -o "$work/host_pc" $flags -Wl,-rpath,"$libdir/.."
"$work/host_pc" "$work/run/pc/" >/dev/null
echo "host package test passed"
