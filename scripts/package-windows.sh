#!/usr/bin/env bash
# Makes the Windows release a site unzips: logdb-VERSION-windows-x64.zip, one folder
# logdb-VERSION-windows-x64\ with bin\ (logdb.exe, logdb.dll, vorn.dll and the MinGW runtime DLLs
# they load, all stripped), include\, lib\ (import libraries and the CMake package), README.txt,
# LICENSE and THIRD-PARTY-NOTICES.txt; beside it logdb-VERSION-windows-x64-debug.zip with the same
# folder and bin\*.debug, the debug sections of each binary (unzipped over the release, gdb finds
# each beside its binary through the binary's .gnu_debuglink). Every DLL that a program or library
# of bin\ imports must be in bin\ or be a Windows system DLL (objdump -p tells), no binary of bin\
# may keep a debug section, and the archive must stay under 5 MB, or no archive is made.
#   scripts/package-windows.sh [BUILD_DIR [OUT_DIR]]   BUILD_DIR: the MinGW build tree (default
#                                                      build-windows/, built by scripts/windows.sh);
#                                                      OUT_DIR: where the archives go (default BUILD_DIR)
# The last line of its output names the release archive, the line before it the debug archive.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
out=${2:-$build}
[ -f "$build/CMakeCache.txt" ] || { echo "no MinGW build in $build: run scripts/windows.sh first" >&2; exit 1; }
build=$(cd "$build" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
cmake --build "$build" --target logdb logdb_cli >/dev/null
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
max_bytes=$((5 * 1024 * 1024))

work=$(mktemp -d "${TMPDIR:-/tmp}/logdb-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/install" >/dev/null
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$work/install/lib/cmake/logdb/logdbConfigVersion.cmake")
[ -n "$version" ] || { echo "no version in the installed CMake package" >&2; exit 1; }
name=logdb-$version-windows-x64
stage=$work/stage/$name
debug_stage=$work/debug/$name
mkdir -p "$work/stage" "$debug_stage/bin"
mv "$work/install" "$stage"
rm -rf "$stage/lib/pkgconfig"  # pkg-config is for the Linux package
for f in bin/logdb.exe bin/logdb.dll bin/vorn.dll bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll \
         bin/libwinpthread-1.dll lib/liblogdb.dll.a lib/libvorn.dll.a include/logdb/LogDB.h \
         lib/cmake/logdb/logdbConfig.cmake; do
  [ -f "$stage/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

# Every import of bin\ resolved inside the archive or by Windows itself.
objdump=$(cache LOGDB_MINGW_OBJDUMP)
objdump=${objdump:-x86_64-w64-mingw32-objdump}
objcopy=${objdump%objdump}objcopy
system_dlls=" advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll secur32.dll shell32.dll user32.dll ws2_32.dll "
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

# Debug sections and symbols out of every binary of bin\, into BINARY.debug of the debug archive,
# which the stripped binary names in its .gnu_debuglink (the file's name and checksum).
for binary in "$stage"/bin/*.exe "$stage"/bin/*.dll; do
  base=$(basename "$binary")
  "$objcopy" --only-keep-debug "$binary" "$debug_stage/bin/$base.debug"
  "$objcopy" --strip-all "$binary"
  (cd "$debug_stage/bin" && "$objcopy" --add-gnu-debuglink="$base.debug" "$binary")
done
left=$(for binary in "$stage"/bin/*.exe "$stage"/bin/*.dll; do
         "$objdump" -h "$binary" | awk -v f="$(basename "$binary")" '$2 ~ /^\.(debug|zdebug)/ {print f ": " $2}'
       done)
[ -z "$left" ] || { echo "debug sections left in the release: $left" >&2; exit 1; }

# Windows line ends for every text a site reads.
crlf() { sed 's/\r*$/\r/'; }
crlf <LICENSE >"$stage/LICENSE"

# The components the archive carries, with the versions this build used (packaging/windows/).
engine=$(sed -n 's/^engine=//p' platform/sqlite3mc/engine.pin)  # "SQLite3 Multiple Ciphers X on SQLite Y"
sqlite3mc_version=$(sed -n 's/^SQLite3 Multiple Ciphers \([^ ]*\) on SQLite .*/\1/p' <<<"$engine")
sqlite_version=$(sed -n 's/.* on SQLite \([^ ]*\)$/\1/p' <<<"$engine")
cxx=$(cache CMAKE_CXX_COMPILER)
cxx=${cxx:-x86_64-w64-mingw32-g++-posix}  # cmake/mingw-w64-x86_64.cmake's compiler
gcc_version=$("$cxx" -dumpfullversion)
gcc_package=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null || true)
if [ -n "$gcc_package" ]; then  # Debian's compiler reports its major version alone ("12-posix")
  gcc_version=${gcc_package%%-*}
  gcc_build="Debian's x86_64-w64-mingw32-g++-posix (g++-mingw-w64-x86-64-posix $gcc_package)"
else
  gcc_build=$(basename "$cxx")
fi
mingw_version=$(printf '#include <_mingw.h>\n__MINGW64_VERSION_STR\n' | "$cxx" -E -P -x c - | tail -1 | tr -d '" ')
host_include=$(cache LOGDB_HOST_INCLUDE_DIR)
cli11_version=$(sed -n 's/^#define CLI11_VERSION "\(.*\)"$/\1/p' "${host_include:-/usr/include}/CLI/Version.hpp")
json_version=$(awk '/#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR|PATCH) / {v = v (v == "" ? "" : ".") $3}
                    END {print v}' "${host_include:-/usr/include}/nlohmann/detail/abi_macros.hpp")
for v in sqlite3mc_version sqlite_version gcc_version gcc_build mingw_version cli11_version json_version; do
  [ -n "${!v}" ] || { echo "THIRD-PARTY-NOTICES.txt: no $v found" >&2; exit 1; }
done
gpl3=/usr/share/common-licenses/GPL-3
[ -f "$gpl3" ] || { echo "THIRD-PARTY-NOTICES.txt: no text of the GPL version 3 ($gpl3)" >&2; exit 1; }
{
  sed -e "s|@VERSION@|$version|g" -e "s|@SQLITE_VERSION@|$sqlite_version|g" \
      -e "s|@SQLITE3MC_VERSION@|$sqlite3mc_version|g" -e "s|@GCC_VERSION@|$gcc_version|g" \
      -e "s|@GCC_BUILD@|$gcc_build|g" -e "s|@MINGW_VERSION@|$mingw_version|g" \
      -e "s|@CLI11_VERSION@|$cli11_version|g" -e "s|@JSON_VERSION@|$json_version|g" \
      packaging/windows/THIRD-PARTY-NOTICES.txt.in
  cat "$gpl3"
} | crlf >"$stage/THIRD-PARTY-NOTICES.txt"
if grep -n '@[A-Z0-9_]*@' "$stage/THIRD-PARTY-NOTICES.txt" >&2; then
  echo "THIRD-PARTY-NOTICES.txt: a placeholder is left" >&2
  exit 1
fi

# README.txt for Windows, with Windows line ends.
crlf >"$stage/README.txt" <<EOF
logdb $version for 64-bit Windows
==================================

bin\\logdb.exe   the logdb tool: look into, search, count, prune and fill a log store
bin\\logdb.dll   the library a host loads, with its SQLite engine inside (no sqlite3.dll)
bin\\vorn.dll    the support library the interface rests on
bin\\lib*.dll    the MinGW runtime the three need; keep them beside them
include\\logdb\\ the headers a host compiles against (LogDB.h declares everything)
lib\\            the import libraries and the CMake package (find_package(logdb CONFIG))
LICENSE         logdb's licence
THIRD-PARTY-NOTICES.txt  the components bundled in bin\\ and their licences

The archive holds this one folder, logdb-$version-windows-x64; the examples below call it
C:\\logdb. Its binaries are stripped: their debug sections are in $name-debug.zip
(bin\\*.debug), where gdb finds them once that archive is unzipped over this folder.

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

The C interface (any compiler)
------------------------------
The C++ interface (LogDB.h) passes standard maps and C++ classes across the DLL's boundary, so
only a host built with this MinGW-w64 GCC can use it. include\\logdb\\logdb_c.h is the way for
MSVC and every other compiler, and for other languages (C#, Delphi, Python): plain C functions
with C names, exported by logdb.dll, over the same handler and the same store. Texts are UTF-8,
the folder given to logdb_open too (whatever the code page; "/" and "\\" both separate), and
NULL is "". Each function returns 0 or -1, and logdb_last_error() then says why.

    #include <stdio.h>
    #include <logdb_c.h>

    static int print_row(const logdb_entry* e, void* context) {
      printf("#%d %s: %s\n", e->id, e->user, e->event_text);
      return 0;  /* non-zero stops the listing */
    }

    int main(void) {
      logdb_entry e = {0};  /* texts left NULL are "" */
      int32_t count = 0;
      if (logdb_open("C:/ProgramData/Site7/log/", NULL) != 0) {  /* ...log/LogDB.db */
        fprintf(stderr, "logdb: %s\n", logdb_last_error());
        return 1;
      }
      e.time = 1797940800;
      e.log_type = 2;  e.log_type_text = "operate log";
      e.event = 1;     e.event_text = "user login";
      e.user = "Zoë";
      logdb_add(&e);  /* copied and queued: the worker thread writes it */
      /* Every event (NULL, 0) from time 1 on; an entry just added may not be counted yet. */
      logdb_count(1, INT64_MAX, NULL, 0, NULL, &count);
      printf("%d entries\n", (int)count);
      /* The first page of 20 entries that mention "lobby", oldest first. */
      logdb_list(1, INT64_MAX, NULL, 0, "lobby", 0, 20, print_row, NULL);
      logdb_prune(1797940800 - 90 * 24 * 3600);  /* entries at or before that time */
      logdb_close();  /* returns once every entry is written: call it before the host exits */
      return 0;
    }

With MSVC, make an import library from a file logdb.def that lists the C names, then compile
the source as UTF-8:

    LIBRARY logdb.dll
    EXPORTS
      logdb_open
      logdb_add
      logdb_count
      logdb_list
      logdb_prune
      logdb_close
      logdb_last_error

    lib /def:logdb.def /machine:x64 /out:logdb.lib
    cl /utf-8 /I C:\\logdb\\include\\logdb host.c logdb.lib

Ship logdb.dll, vorn.dll and the three runtime DLLs of bin\\ beside the program, as for a C++ host.

From C# (.NET 5 and later), the same functions through DllImport:

    using System;
    using System.Runtime.InteropServices;

    [StructLayout(LayoutKind.Sequential)]
    struct LogdbEntry {
      public int Id;
      public long Time;
      public int LogType;
      [MarshalAs(UnmanagedType.LPUTF8Str)] public string LogTypeText;
      public int Event;
      [MarshalAs(UnmanagedType.LPUTF8Str)] public string EventText;
      [MarshalAs(UnmanagedType.LPUTF8Str)] public string User;
      [MarshalAs(UnmanagedType.LPUTF8Str)] public string DeviceId;
      [MarshalAs(UnmanagedType.LPUTF8Str)] public string DeviceName;
      public int DeviceType;
      [MarshalAs(UnmanagedType.LPUTF8Str)] public string DeviceTypeText;
      [MarshalAs(UnmanagedType.LPUTF8Str)] public string ChannelId;
      [MarshalAs(UnmanagedType.LPUTF8Str)] public string ChannelName;
      [MarshalAs(UnmanagedType.LPUTF8Str)] public string Note;
    }

    static class Logdb {
      const string Dll = "logdb.dll";
      [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
      public delegate int RowFn(IntPtr entry, IntPtr context);  // Marshal.PtrToStructure<LogdbEntry>(entry)

      [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
      public static extern int logdb_open([MarshalAs(UnmanagedType.LPUTF8Str)] string dir,
                                          [MarshalAs(UnmanagedType.LPUTF8Str)] string name);
      [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
      public static extern int logdb_add(ref LogdbEntry entry);
      [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
      public static extern int logdb_count(long from, long to, int[] events, int nEvents,
                                           [MarshalAs(UnmanagedType.LPUTF8Str)] string keyword, out int count);
      [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
      public static extern int logdb_list(long from, long to, int[] events, int nEvents,
                                          [MarshalAs(UnmanagedType.LPUTF8Str)] string keyword,
                                          int page, int pageSize, RowFn fn, IntPtr context);
      [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
      public static extern int logdb_prune(long before);
      [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
      public static extern void logdb_close();
      [DllImport(Dll, CallingConvention = CallingConvention.Cdecl)]
      public static extern IntPtr logdb_last_error();  // Marshal.PtrToStringUTF8(...)
    }

Encrypted stores
----------------
Set LOGDB_KEY_FILE to a file whose first line is the store's key, readable by you alone:

    set LOGDB_KEY_FILE=C:\\Users\\support\\site7.key
    C:\\logdb\\bin\\logdb.exe count

LOGDB_KEY (the key itself) works too, but shows in the environment of every program started
from that prompt. The key is never given on the command line.

The key is the file's first line without its line end (CR LF or LF); a space or tab before the
line end is part of the key. In cmd, "echo the key > site7.key" writes "the key " with a space:
write the file with nothing between the key and the line end, or with no line end at all:

    <nul set /p=the key>C:\\Users\\support\\site7.key
    >C:\\Users\\support\\site7.key echo the key

(a key with one of cmd's characters & | < > ^ % is best written from PowerShell). In PowerShell:

    Set-Content -Path C:\\Users\\support\\site7.key -Value 'the key' -NoNewline

Windows PowerShell 5.1 writes the ANSI code page there, PowerShell 7 UTF-8; never add
-Encoding UTF8 in 5.1, whose byte-order mark would become the start of the key. On Windows the
library and the tool do not look at who may read the file (on Linux they refuse a key file that
others can read): restrict it yourself to the account that uses it, the one that runs the host
(a service account, for example "NT SERVICE\\Site7Host") or your own:

    icacls C:\\Users\\support\\site7.key /inheritance:r /grant:r "%USERNAME%:R"
    icacls C:\\Users\\support\\site7.key

/inheritance:r drops the permissions the file took from its folder, /grant:r leaves read
access to the one account; the second call shows what is left.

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
The C++ interface (LogDB.h) passes std::map and C++ classes between the host and logdb.dll,
and its names are GCC's: a C++ host must be built with the compiler and runtime of this
release, or it does not link or fails at run time:

- MinGW-w64 GCC $gcc_version for x86-64 with the posix thread model, SEH exceptions and the
  msvcrt runtime of MinGW-w64 $mingw_version: the compiler that built this release,
  $gcc_build,
  or a MinGW-w64 GCC $gcc_version built the same way on Windows;
- libstdc++ as a DLL (libstdc++-6.dll of this release, not -static-libstdc++), C++17;
- the same runtime DLLs at run time: logdb.dll, vorn.dll, libstdc++-6.dll,
  libgcc_s_seh-1.dll and libwinpthread-1.dll of bin\\, beside the host's program.

Hosts built with MSVC, clang-cl or another compiler, and hosts in other languages, cannot use
the C++ interface: they use the C interface (see "The C interface (any compiler)" above).

A C++ host, app.cpp:

    #include <LogDB.h>

    #include <cstdio>

    using namespace Movrel;

    int main() {
      ILogDBHandler* pHandler = CLogHandlerInstance::InitLogDBHandler();
      if (pHandler == nullptr) return 1;
      IClientLogSearchComponent* pLog = CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
      if (pLog->OpenLogDB(nullptr, nullptr) != 0) return 1;  // log\\LogDB.db under the current folder

      ClientLogInfo info;
      info.nOperTime = 1797940800;  // times are in the host's own unit
      info.nLogType = 2;
      vorn::VStr::strcpy_x(info.szLogType, sizeof(info.szLogType), "operate log");
      info.nDecrInfo = 1;
      vorn::VStr::strcpy_x(info.szDecrInfo, sizeof(info.szDecrInfo), "user login");
      vorn::VStr::strcpy_x(info.szUserName, sizeof(info.szUserName), "admin");
      const int nResult = pLog->AddClientLog(&info);  // copied and queued; the worker inserts it

      // Detach the component, then end the handler: it returns once the entry is in the file.
      CClientLogSearchImp::DestoryClientLogSearchComponent();
      CLogHandlerInstance::UninitLogDBHandler();
      { CClientLogSearchImp holder; }  // deletes the component
      std::printf("AddClientLog returned %d\\n", nResult);
      return nResult == 0 ? 0 : 1;
    }

Build it against both libraries, logdb (the interface) and vorn (VStr, VPrintLog and the rest
of the support library the interface rests on):

    g++ -std=c++17 -IC:\\logdb\\include\\logdb app.cpp -LC:\\logdb\\lib -llogdb -lvorn -o app.exe

and copy the five DLLs of bin\\ beside app.exe. With CMake: find_package(logdb CONFIG) with
CMAKE_PREFIX_PATH set to this folder, then target_link_libraries(app PRIVATE logdb::logdb);
the package names all five DLLs, so a host's build copies them beside the program with

    add_custom_command(TARGET app POST_BUILD COMMAND \${CMAKE_COMMAND} -E copy_if_different
      \$<TARGET_RUNTIME_DLLS:app> \$<TARGET_FILE_DIR:app> COMMAND_EXPAND_LISTS)

A host must call UninitLogDBHandler before it exits: a DLL cannot wait for its worker to write
what is still queued once the process is ending.

Folder names. OpenLogDB takes the folder and the name in the ANSI code page of the host's
process (GetACP(): 1252 on a Western Windows, 1251 on a Cyrillic one) and converts the path to
UTF-8 for the store. A name that the ANSI code page cannot write (Greek or Chinese with 1252)
cannot be passed at all. A host that must take any folder name declares UTF-8 as its code page
(Windows 10 version 1903 and later) and then passes UTF-8: its application manifest holds

    <application xmlns="urn:schemas-microsoft-com:asm.v3">
      <windowsSettings>
        <activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>
      </windowsSettings>
    </application>

inside its <assembly> element; with MinGW the manifest is embedded by a resource file holding
the line 1 24 "app.exe.manifest", compiled with windres and linked into the program.
bin\\logdb.exe carries such a manifest.

Keys for hosts. The library reads LOGDB_KEY_FILE (or LOGDB_KEY) from the host's environment at
every OpenLogDB, as the tool does (Encrypted stores, above): set it in the environment the
host starts with, a service's included, or with _putenv_s before OpenLogDB. A refused key file
(missing, unreadable, not a file, an empty first line) makes OpenLogDB return -1 with one line
naming the file and the reason, never the key.

When the key does not open the store:
- A wrong key: OpenLogDB returns -1, and so does each call after it (AddClientLog included)
  until an OpenLogDB succeeds.
- No key at all for a keyed store (LOGDB_KEY_FILE not set for the account the host runs as):
  the file opens but its tables cannot be read, which is the state "tables not ready".
  OpenLogDB returns 0 after the print-log line
    [error] TbClientLog:74 Movrel::CTbClientLog::CreateDBTable: sqlite3_exec ERROR error msg = file is not a database
  and each AddClientLog returns 0 while the worker drops its entry with the line
    [error] TbClientLog:124 Movrel::CTbClientLog::AddClientLogInfo: sqlite3_exec ERROR error msg = file is not a database
  Listing and counting find nothing; each further OpenLogDB tries again. The print log goes to
  standard error unless the host takes it (vorn::VPrintLog::instance()->SetSink); a host that
  sees the line at 74 when it opens has no store to write to.
EOF

rm -f "$out/$name.zip" "$out/$name-debug.zip"
(cd "$work/debug" && cmake -E tar cf "$out/$name-debug.zip" --format=zip -- "$name")
(cd "$work/stage" && cmake -E tar cf "$out/$name.zip" --format=zip -- "$name")
size=$(stat -c %s "$out/$name.zip")
if [ "$size" -ge "$max_bytes" ]; then
  echo "$name.zip has $size bytes, more than the $max_bytes a release may have" >&2
  rm -f "$out/$name.zip" "$out/$name-debug.zip"
  exit 1
fi
echo "$out/$name-debug.zip"
echo "$out/$name.zip"
