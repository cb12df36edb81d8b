// info: the store's path, size, encryption, journal, pages, entries, first and last entry.
#include <CLI/CLI.hpp>
#include <string>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/output/COutput.h"
#include "tools/store/CStoreReader.h"
#include "tools/store/StoreChange.h"
#include "tools/store/StoreSummary.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

int RunInfo(const std::string& path) {
  CStoreReader store(path);
  store.Open();
  WarnOfLeftCopies(path);
  COutput& out = COutput::Stdout();
  for (const auto& l : StoreInfoLines(store)) {
    std::string line = l.first + ":";
    line.append(14 - line.size(), ' ');
    out.Write(line + Printable(l.second) + "\n");
  }
  out.Finish();
  return kExitOk;
}

}  // namespace

CommandRunner AddInfoCommand(CLI::App& app, const StoreOptions& store, bool) {
  app.add_subcommand("info", "Path, size, encryption, journal, pages, entries, first and last entry");
  return [&store]() -> int { return RunInfo(ReadStorePath(store)); };
}

}  // namespace logdb_tool
