// count: the entries the filter selects, counted straight in the file.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/options/FilterOptions.h"
#include "tools/output/COutput.h"
#include "tools/store/CStoreReader.h"

namespace logdb_tool {

namespace {

// Entries of the store that the filter selects, counted straight in the file (read-only). Throws
// ToolError kExitStore as CStoreReader does. Opens and closes its own connection.
long long CountEntries(const std::string& path, const ReadFilter& filter) {
  CStoreReader store(path);
  store.Open();
  return store.CountEntries(filter);
}

int RunCount(const std::string& path, const ReadFilter& filter) {
  const long long nCount = CountEntries(path, filter);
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
  return [&store, pCountFilter]() -> int { return RunCount(ReadStorePath(store), MakeFilter(*pCountFilter)); };
}

}  // namespace logdb_tool
