// Where a reading command reads: the store the options name, or the site's table (--central).
#ifndef LOGDB_TOOLS_STORE_LOGSOURCE_H
#define LOGDB_TOOLS_STORE_LOGSOURCE_H

#include <memory>
#include <string>

#include "tools/store/ILogReader.h"
#include "tools/store/ReadFilter.h"
#include "tools/store/StoreOptions.h"

namespace logdb_tool {

// The site's table behind conninfo, connected (CCentralReader::Open). Throws as Open does; in a
// build without libpq, a store error that says so.
std::unique_ptr<ILogReader> OpenCentralReader(const std::string& conninfo);

// The reader the options name, opened: the site's table when CentralConninfo gives one, else the
// store (CStoreReader::Open). Throws a usage error for --host or --store without a site's table,
// which a store cannot answer.
std::unique_ptr<ILogReader> OpenLogReader(const StoreOptions& store, const ReadFilter& filter);

// Throws that usage error when the filter names workstations or stores and conninfo is empty.
void RequireSiteForHosts(const std::string& conninfo, const ReadFilter& filter);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_LOGSOURCE_H
