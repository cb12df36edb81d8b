// logdb: look into, search, count, prune and fill a log store from the command line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "CToolPlatform.h"
#include "commands/Command.h"
#include "common/ToolError.h"
#include "common/ToolText.h"
#include "common/ToolTime.h"
#include "output/COutput.h"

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

int main(int argcGiven, char** argvGiven) {
  InitTextLocale();
  // The arguments as UTF-8 on every system (on Windows argv is in the ANSI code page).
  std::vector<std::string> arguments = CToolPlatform::Arguments(argcGiven, argvGiven);
  std::vector<char*> argPointers;
  for (std::string& a : arguments) argPointers.push_back(&a[0]);
  argPointers.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());
  char** argv = argPointers.data();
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
  bool bReadCommand = false;
  for (const Command& c : Commands()) {
    if (c.bReadOnly && word == c.szName) bReadCommand = true;
  }
  std::vector<std::pair<CLI::App*, CommandRunner>> runners;
  for (const Command& c : Commands()) {
    if (bReadCommand && !c.bReadOnly) continue;
    CommandRunner run = c.pfnAdd(app, store, !bReadCommand || word == c.szName);
    runners.emplace_back(app.get_subcommand(c.szName), std::move(run));
  }
  std::vector<std::string> commands;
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
    for (const auto& r : runners) {
      if (r.first->parsed()) {
        nExit = r.second();
        break;
      }
    }
  } catch (const ToolError& e) {
    if (e.what()[0] != '\0') PrintError(e.what());
    nExit = e.code();
  } catch (const std::exception& e) {
    PrintError(e.what());
    nExit = kExitFailed;
  }
  return Finish(nExit);
}
