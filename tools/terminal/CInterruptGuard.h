// Ctrl-C and SIGTERM during a long write: noted, so that the command stops at a clean point and
// says how far it got, instead of dying between two entries.
#ifndef LOGDB_TOOLS_TERMINAL_CINTERRUPTGUARD_H
#define LOGDB_TOOLS_TERMINAL_CINTERRUPTGUARD_H

namespace logdb_tool {

// While it lives, SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and closing the console) set a
// flag instead of ending the process; a second one ends it at once, as the default would; a signal
// the process was started to ignore stays ignored. The previous handling comes back at the end of
// the scope (CToolPlatform::WatchStopRequests). One at a time per process; the flag may be read from
// any thread.
class CInterruptGuard {
 public:
  CInterruptGuard();
  ~CInterruptGuard();
  CInterruptGuard(const CInterruptGuard&) = delete;
  CInterruptGuard& operator=(const CInterruptGuard&) = delete;

  // True once a signal came.
  static bool Interrupted();
  // The exit code of an interrupted command, 130 (as a shell reports Ctrl-C) for either signal.
  static int ExitCode();
};

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_TERMINAL_CINTERRUPTGUARD_H
