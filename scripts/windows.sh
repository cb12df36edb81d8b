#!/usr/bin/env bash
# Cross-builds vorn.dll and logdb.dll for 64-bit Windows with MinGW-w64, checks what they export, and
# runs the Windows tests (support library, file-system calls) under Wine. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest

# Wine finds the MinGW runtime DLLs (libstdc++, libgcc, winpthread) on its path.
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
pthread_dll=$(find /usr/x86_64-w64-mingw32 -name libwinpthread-1.dll | head -n1)
runtime="Z:${gcc_dir//\//\\};Z:$(dirname "$pthread_dll" | sed 's|/|\\|g')"

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DLOGDB_BUILD_TOOLS=OFF -DLOGDB_WARNINGS_AS_ERRORS=ON -DLOGDB_MINGW_RUNTIME_PATH="$runtime" >/dev/null
cmake --build build-windows -j"$(nproc)"
ls -l build-windows/bin/*.dll build-windows/*.dll.a 2>/dev/null || true
# A Wine prefix of the build's own, made before the tests run in it.
wine=$(grep '^LOGDB_WINE:' build-windows/CMakeCache.txt | cut -d= -f2-)
if [ -n "$wine" ] && [ ! -f build-windows/wineprefix/system.reg ]; then
  WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$wine" wineboot --init >/dev/null 2>&1 || true
  WINEPREFIX="$PWD/build-windows/wineprefix" "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
fi
ctest --test-dir build-windows --output-on-failure --timeout 900
