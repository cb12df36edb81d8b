// Holder of the process's one log database handler.
#ifndef LOGDB_CLOGHANDLERINSTANCE_H
#define LOGDB_CLOGHANDLERINSTANCE_H

#include "ILogDBHandler.h"
#include "LogDBExport.h"

namespace Movrel {

// Call both from one thread, while no other call on the handler is in progress.
class LOGDB_API CLogHandlerInstance {
 public:
  CLogHandlerInstance();
  ~CLogHandlerInstance();
  CLogHandlerInstance& operator=(const CLogHandlerInstance&);

  // Creates the handler (its worker thread starts) on the first call; every call until
  // UninitLogDBHandler returns the same handler, which the holder owns. Null when the process
  // cannot create the worker's thread (a process or thread limit); a later call tries again.
  // Throws nothing but std::bad_alloc.
  static ILogDBHandler* InitLogDBHandler();
  // Destroys the handler: returns once every entry that AddClientLog accepted is written and the
  // store is closed. On a busy store it keeps trying for 30 s at most, then drops what it cannot
  // write, with one print-log line for each entry. Detach every component first. Does nothing
  // without a handler.
  //
  // On POSIX a normal exit (returning from main, exit()) calls it for a host that did not, after
  // the host's own static destructors. On Windows the host must call it before the process ends.
  static void UninitLogDBHandler();

 private:
  static ILogDBHandler* m_pLogDBHandler;
};

}  // namespace Movrel

#endif  // LOGDB_CLOGHANDLERINSTANCE_H
