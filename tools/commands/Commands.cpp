// The table of the tool's commands, one line each, in the order help lists them.
#include "commands/Command.h"

// name, whether it only reads the store, and the function of commands/<Name>Command.cpp that adds it.
#define LOGDB_TOOL_COMMANDS(X)           \
  X("list", true, AddListCommand)        \
  X("follow", true, AddFollowCommand)    \
  X("export", true, AddExportCommand)    \
  X("count", true, AddCountCommand)      \
  X("stats", true, AddStatsCommand)      \
  X("events", true, AddEventsCommand)    \
  X("info", true, AddInfoCommand)        \
  X("verify", true, AddVerifyCommand)    \
  X("report", true, AddReportCommand)    \
  X("forward", true, AddForwardCommand)  \
  X("add", false, AddAddCommand)         \
  X("import", false, AddImportCommand)   \
  X("prune", false, AddPruneCommand)     \
  X("demo", false, AddDemoCommand)       \
  X("rekey", false, AddRekeyCommand)     \
  X("encrypt", false, AddEncryptCommand) \
  X("decrypt", false, AddDecryptCommand) \
  X("vacuum", false, AddVacuumCommand)

namespace logdb_tool {

#define LOGDB_DECLARE_COMMAND(szName, bReadOnly, add) \
  CommandRunner add(CLI::App& app, const StoreOptions& store, bool bOptions);
LOGDB_TOOL_COMMANDS(LOGDB_DECLARE_COMMAND)
#undef LOGDB_DECLARE_COMMAND

const std::vector<Command>& Commands() {
#define LOGDB_COMMAND_ENTRY(szName, bReadOnly, add) {szName, bReadOnly, add},
  static const std::vector<Command> commands = {LOGDB_TOOL_COMMANDS(LOGDB_COMMAND_ENTRY)};
#undef LOGDB_COMMAND_ENTRY
  return commands;
}

}  // namespace logdb_tool
