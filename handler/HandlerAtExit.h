// What a normal exit of the process does to the handler a host left running: the system's
// (CLogHandlerInstance_posix.cpp, CLogHandlerInstance_win.cpp).
#ifndef LOGDB_HANDLER_HANDLERATEXIT_H
#define LOGDB_HANDLER_HANDLERATEXIT_H

namespace Movrel {

// Runs among the library's own static destructors, at exit or when the library is unloaded.
void HandlerAtExit();

}  // namespace Movrel

#endif  // LOGDB_HANDLER_HANDLERATEXIT_H
