// follow: the last entries, then the new ones as they are written, until Ctrl-C.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/commands/Command.h"
#include "tools/listing/Listing.h"
#include "tools/options/FilterOptions.h"

namespace logdb_tool {

CommandRunner AddFollowCommand(CLI::App& app, const StoreOptions& store, bool bOptions) {
  auto pFollow = std::make_shared<ListHandles>();
  CLI::App* pFollowCmd =
      app.add_subcommand("follow", "Show the last entries, then new ones as they are written, until Ctrl-C");
  if (bOptions) {
    pFollow->pFilter = AddFilterOptions(pFollowCmd);
    AddLastOption(pFollowCmd, *pFollow);
    pFollowCmd->add_option("-o,--format", pFollow->format, "table (default), json, csv, cat")
        ->check(CLI::IsMember({"table", "json", "jsonl", "csv", "cat"}));
    pFollowCmd->add_flag("--full", pFollow->settings.bFull, "Never cut a cell to fit the terminal");
    pFollowCmd
        ->add_option("--cursor-file", pFollow->settings.cursorFile,
                     "Start after the id this file names (from the first entry when it is missing) and record "
                     "there the last entry written, with the store it belongs to (another store at the path is read "
                     "from its first entry)")
        ->excludes(pFollow->pLast);
    pFollowCmd->add_flag("--same-store", pFollow->settings.bSameStore,
                         "Stop (exit code 3) when the store at the path is another than the cursor file's or the one "
                         "read so far");
  }
  return [&store, pFollow]() -> int {
    const ReadFilter filter = MakeFilter(*pFollow->pFilter);
    ListSettings s = MakeListSettings(*pFollow);
    s.bFollow = true;
    return RunList(store, filter, s);
  };
}

}  // namespace logdb_tool
