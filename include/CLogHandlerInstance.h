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
  // UninitLogDBHandler returns the same handler, which the holder owns.
  static ILogDBHandler* InitLogDBHandler();
  // Destroys the handler: returns once every entry that AddClientLog accepted is written and the
  // store is closed. Detach every component first. Does nothing without a handler.
  static void UninitLogDBHandler();

 private:
  static ILogDBHandler* m_pLogDBHandler;
};

}  // namespace Movrel

#endif  // LOGDB_CLOGHANDLERINSTANCE_H
