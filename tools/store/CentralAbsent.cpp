// A build without libpq (the Windows build) reads no site's table.
#include "tools/common/ToolError.h"
#include "tools/store/LogSource.h"

namespace logdb_tool {

std::unique_ptr<ILogReader> OpenCentralReader(const std::string&) {
  throw ToolError(kExitStore, "--central: this build of logdb reads no site's table (it was built without libpq)");
}

}  // namespace logdb_tool
