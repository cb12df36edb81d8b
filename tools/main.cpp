// logdb: look into, search, count, prune and fill a log store from the command line.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"
#include "WriteCommands.h"

#ifndef LOGDB_VERSION
#define LOGDB_VERSION "unknown"
#endif

using namespace logdb_tool;

namespace {

void AddFilterOptions(CLI::App* pCmd, FilterOptions& f) {
  pCmd->add_option("--from", f.from, "Earliest time: YYYY-MM-DD, YYYY-MM-DDThh:mm[:ss] (local) or seconds since 1970");
  pCmd->add_option("--to", f.to, "Latest time, the same forms; a date alone means the end of that day");
  pCmd->add_option("--code", f.codes, "Event code or name, e.g. 14 or \"motion detect\"; repeatable (default: all)")
      ->take_all();
  pCmd->add_option("--keyword", f.keyword, "Text that user, event, device, channel or note contains (% and _ are wildcards)");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"logdb: look into, search, count, prune and fill a client log store.\n"
               "The store is DIR/NAME.db (default log/LogDB.db under the current directory); set LOGDB_KEY\n"
               "for an encrypted store.",
               "logdb"};
  app.set_version_flag("--version", std::string("logdb ") + LOGDB_VERSION);
  app.require_subcommand(1);
  app.fallthrough();

  StoreOptions store;
  app.add_option("--dir", store.dir, "Directory of the store (default: log/ under the current directory)");
  app.add_option("--name", store.name, "Name of the store without .db (default: LogDB)");

  // list
  FilterOptions listFilter;
  ListOptions list;
  CLI::App* pList = app.add_subcommand("list", "List entries, oldest first");
  AddFilterOptions(pList, listFilter);
  CLI::Option* pOffset = pList->add_option("--offset", list.nOffset, "Entries to skip");
  CLI::Option* pLimit = pList->add_option("--limit", list.nLimit, "Entries to show at most (default: all)");
  pList->add_option("--last", list.nLast, "The newest N entries")->excludes(pOffset)->excludes(pLimit);
  pList->add_option("--format", list.format, "table (default), csv, or json (one object a line)")
      ->check(CLI::IsMember({"table", "csv", "json"}));

  // count
  FilterOptions countFilter;
  CLI::App* pCount = app.add_subcommand("count", "Count entries");
  AddFilterOptions(pCount, countFilter);

  std::function<int()> runWrite = AddWriteCommands(app, store);

  for (CLI::App* pCmd : app.get_subcommands({})) {
    pCmd->footer("Every command also takes --dir DIR and --name NAME (the store DIR/NAME.db); see logdb --help.");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return app.exit(CLI::CallForHelp());
  } catch (const CLI::CallForAllHelp&) {
    return app.exit(CLI::CallForAllHelp());
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "logdb: %s\nRun 'logdb --help' or 'logdb COMMAND --help' for usage.\n", e.what());
    return kExitUsage;
  }

  try {
    if (pList->parsed()) {
      listFilter.bKeyword = pList->count("--keyword") > 0;
      return RunList(store, listFilter, list);
    }
    if (pCount->parsed()) {
      countFilter.bKeyword = pCount->count("--keyword") > 0;
      return RunCount(store, countFilter);
    }
    const int nWrite = runWrite();
    if (nWrite >= 0) return nWrite;
  } catch (const ToolError& e) {
    std::fprintf(stderr, "logdb: %s\n", e.what());
    return e.code();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "logdb: %s\n", e.what());
    return kExitFailed;
  }
  return kExitUsage;
}
