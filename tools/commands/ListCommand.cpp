// list: entries of the store, oldest first unless asked otherwise; with --follow then the new ones
// as they are written.
#include <memory>

#include "tools/commands/Command.h"
#include "tools/listing/Listing.h"
#include "tools/options/FilterOptions.h"
#include "tools/options/ListOptions.h"

namespace logdb_tool {

CommandRunner AddListCommand(CLI::App& app, const StoreOptions& store, bool bOptions) {
  auto pList = std::make_shared<ListHandles>();
  CLI::App* pListCmd = app.add_subcommand("list", "List entries, oldest first (every entry unless filtered)");
  if (bOptions) {
    pList->pFilter = AddFilterOptions(pListCmd);
    AddLastOption(pListCmd, *pList);
    CLI::Option* pOffset = pListCmd->add_option("--offset", pList->offset, "Entries to skip");
    CLI::Option* pLimit = pListCmd->add_option("--limit", pList->limit, "Entries to show at most (default: all)");
    pList->pLast->excludes(pOffset)->excludes(pLimit);
    pListCmd->add_flag("-r,--reverse", pList->settings.bReverse, "Newest first");
    pListCmd->add_flag("-f,--follow", pList->settings.bFollow,
                       "Then show new entries as they are written, until Ctrl-C (starts with the last 10)");
    pListCmd
        ->add_option("-o,--format", pList->format,
                     "table (default), json (one object a line), json-pretty, csv, cat (notes)")
        ->check(CLI::IsMember({"table", "json", "jsonl", "json-pretty", "csv", "cat"}));
    pListCmd->add_flag("--full", pList->settings.bFull, "Never cut a cell to fit the terminal");
    pListCmd->add_flag("--no-pager", pList->bNoPager, "Do not page the output on a terminal");
  }
  return [&store, pList]() -> int {
    const ReadFilter filter = MakeFilter(*pList->pFilter);
    return RunList(store, filter, MakeListSettings(*pList));
  };
}

}  // namespace logdb_tool
