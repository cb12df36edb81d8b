// The handler at the exit of a Windows process: left to the host.
#include "handler/HandlerAtExit.h"

namespace Movrel {

// Windows runs a DLL's destructors under the loader lock, where waiting for the worker thread is not
// safe: the host calls CLogHandlerInstance::UninitLogDBHandler itself before it ends.
void HandlerAtExit() {}

}  // namespace Movrel
