// info: the store's path, size, encryption, journal, pages, entries, first and last entry.
#include <CLI/CLI.hpp>
#include <string>

#include "commands/Command.h"
#include "common/ToolError.h"
#include "common/ToolText.h"
#include "output/COutput.h"
#include "store/CReadStore.h"
#include "store/CStoreFile.h"
#include "store/StoreSummary.h"

namespace logdb_tool {

namespace {

int RunInfo(const std::string& path) {
  CReadStore store(path);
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
