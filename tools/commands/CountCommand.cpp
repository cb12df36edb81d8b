// count: the entries the filter selects, counted straight in the file (or in the site's table).
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/options/FilterOptions.h"
#include "tools/output/COutput.h"
#include "tools/store/LogSource.h"

namespace logdb_tool {

namespace {

// Entries of the store (or the site's table) that the filter selects, counted where they are kept
// (read-only). Throws ToolError kExitStore as the reader does. Opens and closes its own connection.
long long CountEntries(const StoreOptions& store, const ReadFilter& filter) {
  return OpenLogReader(store, filter)->CountEntries(filter);
}

int RunCount(const StoreOptions& store, const ReadFilter& filter) {
  const long long nCount = CountEntries(store, filter);
  COutput& out = COutput::Stdout();
  out.Write(std::to_string(nCount) + "\n");
  out.Finish();
  return kExitOk;
}

}  // namespace

CommandRunner AddCountCommand(CLI::App& app, const StoreOptions& store, bool bOptions) {
  CLI::App* pCountCmd = app.add_subcommand("count", "Count entries (every entry unless filtered)");
  std::shared_ptr<FilterHandles> pCountFilter;
  if (bOptions) pCountFilter = AddFilterOptions(pCountCmd);
  return [&store, pCountFilter]() -> int { return RunCount(store, MakeFilter(*pCountFilter)); };
}

}  // namespace logdb_tool
