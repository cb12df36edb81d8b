// export: the whole store, or the entries selected, as JSON Lines or CSV, never paged.
#include <CLI/CLI.hpp>
#include <memory>

#include "tools/commands/Command.h"
#include "tools/listing/Listing.h"
#include "tools/options/FilterOptions.h"

namespace logdb_tool {

CommandRunner AddExportCommand(CLI::App& app, const StoreOptions& store, bool bOptions) {
  auto pExport = std::make_shared<ListHandles>();
  pExport->format = "json";
  CLI::App* pExportCmd =
      app.add_subcommand("export", "Write the whole store, or the entries selected, as JSON Lines or CSV");
  if (bOptions) {
    pExport->pFilter = AddFilterOptions(pExportCmd);
    pExportCmd->add_option("-o,--format", pExport->format, "jsonl (default, one object a line), csv, json-pretty")
        ->check(CLI::IsMember({"json", "jsonl", "csv", "json-pretty"}));
    pExportCmd->add_flag("--excel", pExport->settings.bSpreadsheetCsv,
                         "With -o csv: CRLF line ends and a UTF-8 byte-order mark, as Excel reads CSV");
    pExportCmd->add_option(
        "--cursor-file", pExport->settings.cursorFile,
        "Start after the id this file names (from the first entry when it is missing) and record "
        "there the last entry written, with the store it belongs to (another store at the path is read "
        "from its first entry)");
    pExportCmd->add_flag("--same-store", pExport->settings.bSameStore,
                         "Stop (exit code 3) when the store at the path is another than the cursor file's or the one "
                         "read so far");
  }
  return [&store, pExport]() -> int {
    const ReadFilter filter = MakeFilter(*pExport->pFilter);
    ListSettings s = MakeListSettings(*pExport);
    s.bPager = false;
    return RunList(store, filter, s);
  };
}

}  // namespace logdb_tool
