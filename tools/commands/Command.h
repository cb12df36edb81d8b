// A command of the tool: its name, whether it only reads the store, and how it joins the command
// line. Commands() lists them all; a new command is its own file and one line of that table.
#ifndef LOGDB_TOOLS_COMMANDS_COMMAND_H
#define LOGDB_TOOLS_COMMANDS_COMMAND_H

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

#include "tools/store/StoreOptions.h"

namespace logdb_tool {

// Runs the command once its options are parsed and returns the exit code. Errors leave it as
// ToolError (with their exit code) or std::exception.
using CommandRunner = std::function<int()>;

// Adds the command's subcommand to app and returns its runner. store is read when the command
// runs, after parsing. bOptions false: another command is the one the command line names, and this
// one is there for the list of commands only, without the options that are costly to make.
using AddCommandFunction = CommandRunner (*)(CLI::App& app, const StoreOptions& store, bool bOptions);

struct Command {
  const char* szName;
  // Only reads the store. Named on the command line, it is set up without the writing commands,
  // and the other reading commands without their options: a quick question of a large store is
  // mostly the program's start.
  bool bReadOnly;
  // Puts a new file in the store's place (under the store's claim): it clears what an earlier
  // change left beside the store itself, and says what it found.
  bool bReplacesStore;
  AddCommandFunction pfnAdd;
};

// Every command, in the order help lists them.
const std::vector<Command>& Commands();

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_COMMANDS_COMMAND_H
