#!/usr/bin/env bash
# Makes the Windows release a site unzips: logdb-VERSION-windows-x64.zip with bin\ (logdb.exe,
# logdb.dll, vorn.dll and the MinGW runtime DLLs they load), include\, lib\ (import libraries and the
# CMake package) and README.txt. Every DLL that a program or library of bin\ imports must be in bin\
# or be a Windows system DLL (objdump -p tells), or no archive is made.
#   scripts/package-windows.sh [BUILD_DIR [OUT_DIR]]   BUILD_DIR: the MinGW build tree (default
#                                                      build-windows/, built by scripts/windows.sh);
#                                                      OUT_DIR: where the archive goes (default BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
out=${2:-$build}
[ -f "$build/CMakeCache.txt" ] || { echo "no MinGW build in $build: run scripts/windows.sh first" >&2; exit 1; }
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
cmake --build "$build" --target logdb logdb_cli >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
cmake --install "$build" --prefix "$stage" --strip >/dev/null
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$stage/lib/cmake/logdb/logdbConfigVersion.cmake")
[ -n "$version" ] || { echo "no version in the installed CMake package" >&2; exit 1; }
name=logdb-$version-windows-x64
rm -rf "$stage/lib/pkgconfig"  # pkg-config is for the Linux package
for f in bin/logdb.exe bin/logdb.dll bin/vorn.dll lib/liblogdb.dll.a lib/libvorn.dll.a include/logdb/LogDB.h \
         lib/cmake/logdb/logdbConfig.cmake; do
  [ -f "$stage/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

# The compiler's runtime, beside the programs that load it.
cxx=x86_64-w64-mingw32-g++-posix  # cmake/mingw-w64-x86_64.cmake's compiler
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$("$cxx" -print-file-name=$dll)" "$stage/bin/"
done

# Every import of bin\ resolved inside the archive or by Windows itself.
objdump=$(sed -n 's/^LOGDB_MINGW_OBJDUMP:[A-Z]*=//p' "$build/CMakeCache.txt")
objdump=${objdump:-x86_64-w64-mingw32-objdump}
system_dlls=" advapi32.dll bcrypt.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll shell32.dll user32.dll ws2_32.dll "
shipped=" $(cd "$stage/bin" && ls -- *.dll | tr '[:upper:]' '[:lower:]' | tr '\n' ' ') "
missing=0
for binary in "$stage"/bin/*.exe "$stage"/bin/*.dll; do
  for dll in $("$objdump" -p "$binary" | sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]'); do
    case "$shipped$system_dlls" in
      *" $dll "*) ;;
      *) echo "$(basename "$binary") imports $dll, which is neither in the archive nor a Windows DLL" >&2
         missing=1 ;;
    esac
  done
done
[ $missing -eq 0 ] || exit 1

# README.txt for Windows, with Windows line ends.
sed 's/$/\r/' >"$stage/README.txt" <<EOF
logdb $version for 64-bit Windows
==================================

bin\\logdb.exe   the logdb tool: look into, search, count, prune and fill a log store
bin\\logdb.dll   the library a host loads, with its SQLite engine inside (no sqlite3.dll)
bin\\vorn.dll    the support library the interface rests on
bin\\lib*.dll    the MinGW runtime the three need; keep them beside them
include\\logdb\\ the headers a host compiles against (LogDB.h declares everything)
lib\\            the import libraries and the CMake package (find_package(logdb CONFIG))

Running the tool
----------------
Open a command prompt in the folder of the host application (the store is log\\LogDB.db
under the current folder, where the host writes it) and run the tool by its path:

    C:\\logdb\\bin\\logdb.exe list --last 20
    C:\\logdb\\bin\\logdb.exe count --code "user login"
    C:\\logdb\\bin\\logdb.exe --dir D:\\site7\\log --name LogDB info
    C:\\logdb\\bin\\logdb.exe --help

or add C:\\logdb\\bin to PATH. Paths may hold any characters (C:\\Users\\Zoë\\...). The reading
commands (list, count, stats, info, verify, export, follow) open the store read-only.

Encrypted stores
----------------
Set LOGDB_KEY_FILE to a file whose first line is the store's key, readable by you alone:

    set LOGDB_KEY_FILE=C:\\Users\\support\\site7.key
    C:\\logdb\\bin\\logdb.exe count

LOGDB_KEY (the key itself) works too, but shows in the environment of every program started
from that prompt. The key is never given on the command line.

Differences from Linux
----------------------
- No pager unless PAGER names one (set PAGER=less, for example); it is started as a program,
  never through cmd.exe.
- follow looks for new entries five times a second until Ctrl-C, Ctrl-Break or closing the
  console; so do add and import stop at a clean point ("interrupted: N of M entries written",
  exit code 130).
- Colours need a console that takes virtual-terminal sequences (Windows 10 and later); where the
  console refuses them, and with NO_COLOR set, the output has none.

Forwarding as a service
-----------------------
logdb forward sends the store's entries to the site's collector and waits, as a service should,
for a store not yet created and for a collector that is down. contrib\\windows\\logdb-forward.xml
in the source is a Task Scheduler task that starts it with Windows as LOCAL SERVICE: set the
store, the collector and the certificates (made by contrib/rsyslog/make-site-certs.sh) in its
Arguments, then in an administrator's command prompt:

    mkdir C:\\ProgramData\\logdb-forward
    icacls C:\\ProgramData\\logdb-forward /grant "LOCAL SERVICE:(OI)(CI)M"
    icacls C:\\VMS\\log /grant "LOCAL SERVICE:(OI)(CI)RX"
    schtasks /Create /XML logdb-forward.xml /TN "logdb forward"
    schtasks /Run /TN "logdb forward"

Its lines go to C:\\ProgramData\\logdb-forward\\forward.log; the cursor file there records how
far the collector has acknowledged. schtasks /End /TN "logdb forward" stops it.

For hosts
---------
Link lib\\liblogdb.dll.a (CMake: find_package(logdb CONFIG) with CMAKE_PREFIX_PATH set to this
folder, then target_link_libraries(app PRIVATE logdb::logdb)), build with the same MinGW-w64
compiler, and ship logdb.dll, vorn.dll and the three runtime DLLs beside the program. A host must
call UninitLogDBHandler before it exits: a DLL cannot wait for its worker to write what is still
queued once the process is ending.
EOF

rm -f "$out/$name.zip"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip -- *)
echo "$out/$name.zip"
