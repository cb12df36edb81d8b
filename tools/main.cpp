// logdb: look into, search, count, prune and fill a log store from the command line.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolError.h"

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

  // add
  AddOptions add;
  static const char* const kFields[][2] = {
      {"user", "User who did it"},
      {"time", "When: a time as for --from (default: now)"},
      {"log-type", "Log type code or name (default: from the event)"},
      {"log-type-text", "Log type text (default: from the code)"},
      {"event", "Event code or name, e.g. 1 or \"user login\" (required)"},
      {"event-text", "Event text (default: from the code)"},
      {"device-id", "Device id"},
      {"device-name", "Device name"},
      {"device-type", "Device type code or name, e.g. 2 or nvr"},
      {"device-type-text", "Device type text (default: from the code)"},
      {"channel-id", "Channel id"},
      {"channel-name", "Channel name"},
      {"note", "Free note"},
  };
  CLI::App* pAdd = app.add_subcommand("add", "Add one entry from options, or many from --from-file (JSON Lines or CSV)");
  static std::string values[sizeof(kFields) / sizeof(kFields[0])];
  for (size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
    pAdd->add_option(std::string("--") + kFields[i][0], values[i], kFields[i][1]);
  }
  pAdd->add_option("--from-file", add.fromFile, "Read entries from a file, - for standard input");
  pAdd->add_option("--input-format", add.inputFormat, "jsonl, csv or auto (default)")
      ->check(CLI::IsMember({"auto", "jsonl", "csv"}));
  bool bNoProgress = false;
  pAdd->add_flag("--no-progress", bNoProgress, "No progress bar");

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

  // prune
  std::string before;
  CLI::App* pPrune = app.add_subcommand("prune", "Remove entries older than a time");
  pPrune->add_option("--before", before, "Remove entries before this time (a date means its start)")->required();

  // demo
  int nDemoEntries = 3000, nDemoThreads = 4;
  CLI::App* pDemo = app.add_subcommand("demo", "Play a realistic client session into the store, then look at it");
  pDemo->add_option("--entries", nDemoEntries, "Entries to write (default: 3000)");
  pDemo->add_option("--threads", nDemoThreads, "Client threads writing at once (default: 4)");

  for (CLI::App* pCmd : {pAdd, pList, pCount, pPrune, pDemo}) {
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
    if (pAdd->parsed()) {
      for (size_t i = 0; i < sizeof(kFields) / sizeof(kFields[0]); ++i) {
        if (pAdd->count(std::string("--") + kFields[i][0]) > 0) {
          std::string name = kFields[i][0];
          for (char& c : name) c = c == '-' ? '_' : c;
          add.fields[name] = values[i];
        }
      }
      add.bProgress = !bNoProgress;
      return RunAdd(store, add);
    }
    if (pList->parsed()) {
      listFilter.bKeyword = pList->count("--keyword") > 0;
      return RunList(store, listFilter, list);
    }
    if (pCount->parsed()) {
      countFilter.bKeyword = pCount->count("--keyword") > 0;
      return RunCount(store, countFilter);
    }
    if (pPrune->parsed()) return RunPrune(store, before);
    if (pDemo->parsed()) return RunDemo(store, nDemoEntries, nDemoThreads);
  } catch (const ToolError& e) {
    std::fprintf(stderr, "logdb: %s\n", e.what());
    return e.code();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "logdb: %s\n", e.what());
    return kExitFailed;
  }
  return kExitUsage;
}
