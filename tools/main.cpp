// logdb: look into, search, count, prune and fill a log store from the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "COutput.h"
#include "ReadCommands.h"
#include "ReportCommand.h"
#include "ToolError.h"
#include "ToolText.h"
#include "ToolTime.h"
#include "WriteCommands.h"

#ifndef LOGDB_VERSION
#define LOGDB_VERSION "unknown"
#endif

using namespace logdb_tool;

namespace {

void PrintError(const std::string& message) { std::fprintf(stderr, "logdb: %s\n", Printable(message).c_str()); }

// The command word of the command line, past the options that take a value. Empty when there is none.
std::string CommandWord(int argc, char** argv, const std::vector<std::string>& valueOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return i + 1 < argc ? argv[i + 1] : "";
    if (!arg.empty() && arg[0] == '-') {
      for (const auto& o : valueOptions) {
        if (arg == o) ++i;  // its value follows
      }
      continue;
    }
    return arg;
  }
  return "";
}

// "unknown command 'lst'", with the command it most likely meant.
std::string UnknownCommand(const std::string& word, const std::vector<std::string>& commands) {
  std::string best;
  size_t nBest = 3;
  for (const auto& c : commands) {
    size_t n = EditDistance(word, c);
    if (c.compare(0, word.size(), word) == 0) n = std::min<size_t>(n, 1);  // a prefix of it
    if (n < nBest) {
      nBest = n;
      best = c;
    }
  }
  std::string message = "unknown command '" + word + "'";
  if (!best.empty()) message += "; did you mean '" + best + "'?";
  return message;
}

int Finish(int nExit) {
  try {
    COutput::Stdout().Finish();
  } catch (const ToolError& e) {
    if (e.what()[0] != '\0') PrintError(e.what());
    return nExit == kExitOk ? e.code() : nExit;
  }
  // What went through stdio (help, the writing commands) is checked the same way.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    PrintError("cannot write to standard output");
    return nExit == kExitOk ? kExitFailed : nExit;
  }
  return nExit;
}

}  // namespace

int main(int argc, char** argv) {
  InitTextLocale();
  CLI::App app{
      "logdb: look into, search, count, prune and fill a client log store.\n"
      "The store is DIR/NAME.db (default log/LogDB.db under the current directory); for an encrypted\n"
      "store set LOGDB_KEY_FILE to a file holding its key (or LOGDB_KEY to the key). Reading commands\n"
      "open it read-only and change nothing.",
      "logdb"};
  app.set_version_flag("--version", std::string("logdb ") + LOGDB_VERSION);
  app.require_subcommand(1);
  app.fallthrough();

  StoreOptions store;
  app.add_option("--dir", store.dir, "Directory of the store (default: log/ under the current directory)");
  app.add_option("--name", store.name, "Name of the store without .db (default: LogDB)");
  bool bUtc = false;
  app.add_flag("--utc", bUtc, "Times given and shown in UTC instead of local time");

  const std::string word = CommandWord(argc, argv, {"--dir", "--name"});
  // A reading command starts without the other commands' options: a quick question of a large store
  // is mostly the program's start.
  const auto& reads = ReadCommandNames();
  const bool bReadCommand = std::find(reads.begin(), reads.end(), word) != reads.end();
  std::function<int()> runRead = AddReadCommands(app, store, bReadCommand ? word : "");
  std::function<int()> runReport = AddReportCommand(app, store, !bReadCommand || word == "report");
  std::vector<std::string> commands;
  std::function<int()> runWrite = [] { return -1; };
  if (!bReadCommand) runWrite = AddWriteCommands(app, store);

  commands.clear();
  for (CLI::App* pCmd : app.get_subcommands({})) {
    pCmd->footer(
        "Every command also takes --dir DIR and --name NAME (the store DIR/NAME.db) and --utc; see logdb --help.");
    commands.push_back(pCmd->get_name());
  }
  if (!word.empty() && std::find(commands.begin(), commands.end(), word) == commands.end()) {
    PrintError(UnknownCommand(word, commands));
    std::fprintf(stderr, "Run 'logdb --help' for the commands.\n");
    return kExitUsage;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return Finish(app.exit(CLI::CallForHelp()));
  } catch (const CLI::CallForAllHelp&) {
    return Finish(app.exit(CLI::CallForAllHelp()));
  } catch (const CLI::CallForVersion& e) {
    return Finish(app.exit(e));
  } catch (const CLI::ParseError& e) {
    PrintError(e.what());
    std::fprintf(stderr, "Run 'logdb --help' or 'logdb COMMAND --help' for usage.\n");
    return kExitUsage;
  }
  SetUtc(bUtc);

  int nExit = kExitUsage;
  try {
    nExit = runRead();
    if (nExit < 0) nExit = runReport();
    if (nExit < 0) nExit = runWrite();
    if (nExit < 0) nExit = kExitUsage;
  } catch (const ToolError& e) {
    if (e.what()[0] != '\0') PrintError(e.what());
    nExit = e.code();
  } catch (const std::exception& e) {
    PrintError(e.what());
    nExit = kExitFailed;
  }
  return Finish(nExit);
}
