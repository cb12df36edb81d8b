// The table of the tool's commands, one line each, in the order help lists them.
#include "tools/commands/Command.h"

// name, whether it only reads the store, whether it replaces the store's file, and the function of
// commands/<Name>Command.cpp that adds it.
#define LOGDB_TOOL_COMMANDS(X)                 \
  X("list", true, false, AddListCommand)       \
  X("follow", true, false, AddFollowCommand)   \
  X("export", true, false, AddExportCommand)   \
  X("count", true, false, AddCountCommand)     \
  X("stats", true, false, AddStatsCommand)     \
  X("events", true, false, AddEventsCommand)   \
  X("info", true, false, AddInfoCommand)       \
  X("verify", true, false, AddVerifyCommand)   \
  X("report", true, false, AddReportCommand)   \
  X("forward", true, false, AddForwardCommand) \
  X("add", false, false, AddAddCommand)        \
  X("import", false, false, AddImportCommand)  \
  X("prune", false, false, AddPruneCommand)    \
  X("demo", false, false, AddDemoCommand)      \
  X("rekey", false, true, AddRekeyCommand)     \
  X("encrypt", false, true, AddEncryptCommand) \
  X("decrypt", false, true, AddDecryptCommand) \
  X("vacuum", false, true, AddVacuumCommand)

namespace logdb_tool {

#define LOGDB_DECLARE_COMMAND(szName, bReadOnly, bReplaces, add) \
  CommandRunner add(CLI::App& app, const StoreOptions& store, bool bOptions);
LOGDB_TOOL_COMMANDS(LOGDB_DECLARE_COMMAND)
#undef LOGDB_DECLARE_COMMAND

const std::vector<Command>& Commands() {
#define LOGDB_COMMAND_ENTRY(szName, bReadOnly, bReplaces, add) {szName, bReadOnly, bReplaces, add},
  static const std::vector<Command> commands = {LOGDB_TOOL_COMMANDS(LOGDB_COMMAND_ENTRY)};
#undef LOGDB_COMMAND_ENTRY
  return commands;
}

}  // namespace logdb_tool
