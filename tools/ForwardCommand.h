// logdb forward: the store's entries, as they are committed, to a syslog collector.
#ifndef LOGDB_TOOLS_FORWARDCOMMAND_H
#define LOGDB_TOOLS_FORWARDCOMMAND_H

#include <CLI/CLI.hpp>
#include <functional>

#include "StoreOptions.h"

namespace logdb_tool {

// Adds the forward command to app; with bOptions also its options (a command line that names
// another command leaves them out). The returned function runs it when it was parsed and returns
// its exit code, else -1. Errors leave it as ToolError or std::exception.
std::function<int()> AddForwardCommand(CLI::App& app, const StoreOptions& store, bool bOptions);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_FORWARDCOMMAND_H
