// The handler at the exit of a POSIX process: drained and stopped.
#include "CLogHandlerInstance.h"
#include "handler/HandlerAtExit.h"

namespace Movrel {

// A host that exits without UninitLogDBHandler still gets its queued entries written: at exit, or
// when the library is unloaded, the worker thread can still be joined.
void HandlerAtExit() { CLogHandlerInstance::UninitLogDBHandler(); }

}  // namespace Movrel
