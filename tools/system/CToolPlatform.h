// What the logdb tool asks of the operating system: the console and terminal, the pager, stop
// requests (Ctrl-C), files named in UTF-8, local time, and whether another process has a store open.
// One interface; CToolPlatform_posix.cpp and CToolPlatform_win.cpp implement it. The connection of
// logdb forward to a collector is the other part of the tool that is the system's
// (ICollectorConnection.h beside this one, implemented in CCollectorConnection_posix.cpp and _win.cpp).
#ifndef LOGDB_TOOLS_SYSTEM_CTOOLPLATFORM_H
#define LOGDB_TOOLS_SYSTEM_CTOOLPLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace logdb_tool {

// Every call is made from the tool's main thread unless it says otherwise. Paths and texts are UTF-8
// on every system (on Windows they are converted to UTF-16 for the system's file calls).
class CToolPlatform {
 public:
  enum class Stream { kStdout, kStderr };

  // --- Start-up -----------------------------------------------------------------------------
  // Sets the console up for UTF-8 text, once, before other threads run: POSIX takes the user's
  // locale for LC_CTYPE (C.UTF-8 when that is not UTF-8, so that texts are measured as UTF-8);
  // Windows switches the console's output code page to UTF-8 and the standard streams to binary
  // (no CR is added to a line break, no Ctrl-Z ends an input). Returns true when the terminal may be
  // sent non-ASCII symbols.
  static bool InitConsole();
  // The command line as UTF-8: argv itself on POSIX, the wide command line on Windows (argv there is
  // in the ANSI code page).
  static std::vector<std::string> Arguments(int argc, char** argv);
  // The environment variable's value as UTF-8 into *pValue (read as UTF-16 on Windows): true when
  // it is set (perhaps empty), false with the empty text when it is not.
  static bool Variable(const char* szName, std::string* pValue);

  // --- Terminal -----------------------------------------------------------------------------
  // Whether the stream is a terminal (a console on Windows).
  static bool IsTerminal(Stream stream);
  // Columns of the terminal standard output is, or 0 when it is none or they cannot be told.
  static size_t TerminalColumns();
  // Makes the terminal on standard output take colour sequences: nothing to do on POSIX; on Windows
  // the console's virtual-terminal processing. False when the console refuses (no colour then).
  static bool EnableColour();
  // Terminal columns of one printable code point: 2 for East Asian wide characters, 0 for combining
  // marks, -1 when the system cannot tell.
  static int CodePointColumns(char32_t c);

  // --- Standard output and the pager ----------------------------------------------------------
  // Writes a message (UTF-8, whole lines) to standard error: on a Windows console through the
  // console's UTF-16 calls, elsewhere as the bytes it is. Any thread.
  static void WriteMessage(const std::string& text);
  // Writes up to n bytes to standard output (the pager, once started). Returns how many were
  // written, or -1 with *pnError set to an errno value (EPIPE when the reader is gone, EINTR when a
  // signal broke the write off). A Windows console is written in UTF-16 (WriteConsoleW), a pipe or a
  // file in UTF-8.
  static long WriteStdout(const char* p, size_t n, int* pnError);
  // Starts the pager and sends standard output to it from now on. POSIX: $PAGER run by /bin/sh, or
  // "less -FRSX" when PAGER is unset and less is on the PATH (LESS defaults to FRSX). Windows: %PAGER%
  // when it is set, started as a program with its arguments (never through a shell), else none. An
  // empty PAGER or "cat" means none. The pager gets the tool's environment without LOGDB_KEY and
  // LOGDB_NEW_KEY, and from then on the tool ignores Ctrl-C (the pager owns the terminal). Returns
  // false, with nothing changed, when there is no pager.
  static bool StartPager();
  // Closes standard output, so the pager sees the end of its text, puts the null device in its
  // place and waits for the pager to end. Nothing without a pager.
  static void FinishPager();

  // --- Secrets ------------------------------------------------------------------------------
  // Shows szPrompt on the terminal of the process (/dev/tty; the console on Windows) and reads one
  // line without echo into *pAnswer (without its line break). False when there is no terminal.
  // A stop request (StopRequested) ends the read early; the terminal's echo is back either way.
  static bool AskWithoutEcho(const char* szPrompt, std::string* pAnswer);

  // --- Stop requests --------------------------------------------------------------------------
  // From WatchStopRequests on, SIGINT and SIGTERM (Ctrl-C, Ctrl-Break and closing the console on
  // Windows) set the stop flag instead of ending the process, and break off a blocking read or
  // WaitForStop. bSecondEnds: a second request ends the process as the default would; a request the
  // process was started to ignore stays ignored. One watch at a time; the flag may be read from any
  // thread.
  static void WatchStopRequests(bool bSecondEnds);
  // The handling from before WatchStopRequests comes back (the flag stays as it is).
  static void UnwatchStopRequests();
  // True once a stop request came since WatchStopRequests. Any thread.
  static bool StopRequested();
  // Waits nMs milliseconds, or less when a stop request comes. Returns StopRequested().
  static bool WaitForStop(int nMs);
  // From now on Ctrl-C (SIGINT) is ignored.
  static void IgnoreInterrupts();

  // --- Files --------------------------------------------------------------------------------
  struct FileStatus {
    int nError = 0;  // 0 when the path could be looked at, else an errno value (ENOENT, ENOTDIR, EACCES)
    bool bDirectory = false;
    bool bRegular = false;
    long long nSize = 0;
  };
  static FileStatus Status(const std::string& path);
  // Whether the file at path may be read (kRead), written (kWrite) or exists (kExists): 0, or an
  // errno value.
  enum class Access { kExists, kRead, kWrite };
  static int CheckAccess(const std::string& path, Access access);
  static std::FILE* OpenFile(const std::string& path, const char* szMode);
  // A temporary file opened for reading and writing, removed when it is closed; nullptr with errno set.
  static std::FILE* OpenTempFile();
  // Removes a file; false when it could not.
  static bool RemoveFile(const std::string& path);
  // Writes what the stream buffers through to the disk (fflush, then fsync or FlushFileBuffers):
  // 0, or an errno value.
  static int SyncFile(std::FILE* pFile);
  // Puts the file at from in the place of the one at to in one step (a reader sees the old file or
  // the new one), and makes the change last through a power loss: the directory is synced on POSIX,
  // the move written through on Windows. 0, or an errno value.
  static int RenameOver(const std::string& from, const std::string& to);
  // Whether RenameOver may replace a file that this process still has open (POSIX yes, Windows no).
  static bool CanReplaceOpenFiles();
  // The size of an open file, or -1.
  static long long FileSize(std::FILE* pFile);
  // Which file is at path, as the system tells files apart: its device and inode on POSIX, its
  // volume's serial number and file index on Windows (asked through a handle that takes no lock
  // and lets the file be renamed or removed meanwhile). False when the path cannot be looked at.
  static bool FileIdentity(const std::string& path, uint64_t* pnVolume, uint64_t* pnFile);
  // Reads up to n bytes straight from the file's descriptor (no stdio buffer, so that a stop request
  // breaks a read from a pipe or a terminal off): the count, 0 at the end, or -1 with *pnError set.
  static long ReadSome(std::FILE* pFile, char* p, size_t n, int* pnError);
  // The current directory, or the empty text when it cannot be read.
  static std::string CurrentDir();
  // The characters that separate the components of a path ("/", or "\\/" on Windows), and the one
  // the system writes.
  static const char* PathSeparators();
  static char PathSeparator();

  // --- Time ---------------------------------------------------------------------------------
  // t broken down in UTC or local time; false when it cannot be.
  static bool BreakDownTime(std::time_t t, bool bUtc, std::tm* pTm);
  // The time *pTm names in UTC or local time (tm_isdst as given), normalising *pTm as mktime does:
  // 2026-02-30 becomes March 2nd. (std::time_t)-1 when it cannot be represented.
  static std::time_t MakeTime(std::tm* pTm, bool bUtc);

  // --- Machine ------------------------------------------------------------------------------
  // This machine's name, or the empty text when it cannot be had.
  static std::string HostName();

  // --- Stores -------------------------------------------------------------------------------
  // True when another process has the store at path open: the engine's locks on the file, or on
  // the shared memory of its write-ahead log, tell. Call it while this process has no connection to
  // the file: on POSIX, looking closes a descriptor of it, which drops every lock this process holds
  // on it.
  static bool OtherProcessUses(const std::string& path);
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_SYSTEM_CTOOLPLATFORM_H
