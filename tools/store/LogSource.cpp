#include "tools/store/LogSource.h"

#include "tools/common/ToolError.h"
#include "tools/store/CStoreReader.h"

namespace logdb_tool {

void RequireSiteForHosts(const std::string& conninfo, const ReadFilter& filter) {
  if (conninfo.empty() && (!filter.hosts.empty() || !filter.stores.empty())) {
    throw UsageError("--host and --store select among a site's workstations: give --central (or LOGDB_CENTRAL)");
  }
}

std::unique_ptr<ILogReader> OpenLogReader(const StoreOptions& store, const ReadFilter& filter) {
  const std::string conninfo = CentralConninfo(store);
  RequireSiteForHosts(conninfo, filter);
  if (!conninfo.empty()) return OpenCentralReader(conninfo);
  std::unique_ptr<CStoreReader> pStore(new CStoreReader(ReadStorePath(store)));
  pStore->Open();
  return std::unique_ptr<ILogReader>(pStore.release());
}

}  // namespace logdb_tool
