// prune: removes old entries through the host interface and reports what the file itself says
// before and after, whatever the entries' event codes.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/store/CStoreConnection.h"
#include "tools/store/CStoreWriter.h"
#include "tools/text/ToolText.h"
#include "tools/text/ToolTime.h"

namespace logdb_tool {

namespace {

struct Counts {
  long long nOld = 0;    // entries older than the bound
  long long nTotal = 0;  // every entry
};

// Counted on a read-only connection that is closed again before the library opens the file.
Counts CountIn(const std::string& path, int64_t nBefore) {
  CStoreConnection file;
  file.Open(path, true);
  Counts counts;
  counts.nTotal = file.CountEntries();
  counts.nOld = file.CountEntriesBefore(nBefore);
  return counts;
}

int RunPrune(const StoreOptions& so, const std::string& before) {
  const int64_t nBefore = ParseTime(before, DateOnly::kStartOfDay);
  if (nBefore <= 1) throw UsageError("--before must be after 1970-01-01 00:00:01 UTC");
  CStoreWriter store(so);
  // A missing store is not made only to prune nothing: the count says "no store at PATH".
  const Counts countsBefore = CountIn(store.Path(), nBefore);
  store.Open();
  store.DeleteUpTo(nBefore - 1);  // entries strictly older than the time given
  store.Close();
  const Counts after = CountIn(store.Path(), nBefore);
  // Old entries only leave; a host adding new ones meanwhile changes the total but not this.
  const long long nRemoved = countsBefore.nOld - after.nOld;
  std::printf("Removed %lld %s older than %s; %lld left in %s\n", nRemoved, nRemoved == 1 ? "entry" : "entries",
              FormatTime(nBefore).c_str(), after.nTotal, Printable(store.Path()).c_str());
  return kExitOk;
}

}  // namespace

CommandRunner AddPruneCommand(CLI::App& app, const StoreOptions& store, bool) {
  auto pBefore = std::make_shared<std::string>();
  CLI::App* pPrune = app.add_subcommand("prune", "Remove entries older than a time");
  pPrune->add_option("--before", *pBefore, "Remove entries before this time (a date means its start)")->required();
  return [&store, pBefore]() -> int { return RunPrune(store, *pBefore); };
}

}  // namespace logdb_tool
