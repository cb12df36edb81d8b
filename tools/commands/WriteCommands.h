// The commands that change a store: registered on the tool's command line, run after parsing.
#ifndef LOGDB_TOOLS_COMMANDS_WRITECOMMANDS_H
#define LOGDB_TOOLS_COMMANDS_WRITECOMMANDS_H

#include <CLI/CLI.hpp>
#include <functional>

#include "common/StoreOptions.h"

namespace logdb_tool {

// Adds the writing commands to app. store is read when the command runs, after parsing. The returned
// function runs the one of them that was parsed and returns its exit code, or -1 when none was.
// Errors leave it as ToolError (with their exit code) or std::exception.
std::function<int()> AddWriteCommands(CLI::App& app, const StoreOptions& store);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_COMMANDS_WRITECOMMANDS_H
