#include "tools/terminal/CInterruptGuard.h"

#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

CInterruptGuard::CInterruptGuard() { CToolPlatform::WatchStopRequests(true); }

CInterruptGuard::~CInterruptGuard() { CToolPlatform::UnwatchStopRequests(); }

bool CInterruptGuard::Interrupted() { return CToolPlatform::StopRequested(); }

int CInterruptGuard::ExitCode() { return 130; }

}  // namespace logdb_tool
