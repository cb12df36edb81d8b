// The commands that read a store: list, count, stats, events, info, verify, export, follow and report.
// They open the file read-only, straight through the store's opener, and stream what they select.
#ifndef LOGDB_TOOLS_READCOMMANDS_H
#define LOGDB_TOOLS_READCOMMANDS_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "ReadFilter.h"
#include "StoreOptions.h"

namespace logdb_tool {

// Adds the reading commands to app. store is read when the command runs, after parsing. only: the
// command the command line names; the others get no options (they cannot be parsed then). Empty:
// all of them, with their options. The returned function runs the one that was parsed and returns
// its exit code, or -1 when none was. Errors leave it as ToolError (with their exit code) or
// std::exception.
std::function<int()> AddReadCommands(CLI::App& app, const StoreOptions& store, const std::string& only = "");

// Adds the filter options of list (--since, --until, --code, ... --like) to pCmd. The returned
// function, called after parsing, checks the values and builds the filter (a usage error otherwise).
std::function<ReadFilter()> AddReadFilterOptions(CLI::App* pCmd);

// The names of the reading commands.
const std::vector<std::string>& ReadCommandNames();

// The store file the options name: DIR/NAME.db, by default log/LogDB.db under the current directory.
std::string ReadStorePath(const StoreOptions& store);

// Entries of the store that the filter selects, counted straight in the file (read-only). Throws
// ToolError kExitStore as CReadStore does. Opens and closes its own connection.
long long CountEntries(const std::string& path, const ReadFilter& filter);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_READCOMMANDS_H
