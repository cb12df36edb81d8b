// The listing list, follow and export run: rows streamed from the store to the output, in the
// format asked for; when following, then the new ones as they are written.
#ifndef LOGDB_TOOLS_LISTING_LISTING_H
#define LOGDB_TOOLS_LISTING_LISTING_H

#include <string>

#include "tools/options/ListOptions.h"
#include "tools/store/ReadFilter.h"
#include "tools/store/StoreOptions.h"

namespace logdb_tool {

// Lists what the filter selects from the store the options name, or from the site's table when they
// name one (CentralConninfo): its rows in their order of arrival, with the workstation. Returns the
// exit code, or throws ToolError with its code.
int RunList(const StoreOptions& store, const ReadFilter& filter, const ListSettings& settings);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_LISTING_LISTING_H
