// verify: the file's integrity, the tables as the library makes them and the dictionaries as it
// seeds them; the exit code says whether the store is sound.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/output/COutput.h"
#include "tools/store/CStoreConnection.h"
#include "tools/store/CStoreReader.h"
#include "tools/store/ReadQuery.h"
#include "tools/store/StoreChange.h"
#include "tools/store/StorePath.h"
#include "tools/store/StoreSummary.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

// Opens the store read-write once, which rolls back a change that was interrupted (a hot journal a
// read-only connection cannot roll back), and says so when there was one.
void Repair(const std::string& path) {
  const bool bJournal = PathExists(path + "-journal");
  {
    CStoreConnection file;
    file.Open(path, false);
    file.ReadSchema("reading " + Printable(path));
  }
  if (bJournal && !PathExists(path + "-journal")) {
    COutput::Stdout().Write("rolled back an interrupted change of " + Printable(path) + "\n");
  }
}

int RunVerify(const std::string& path, bool bRepair) {
  if (bRepair) Repair(path);
  CStoreReader store(path);
  store.Open(false);
  WarnOfLeftCopies(path);
  COutput& out = COutput::Stdout();
  int nProblems = 0;
  for (const StoreCheck& c : CheckStore(store)) {
    if (!c.bOk) ++nProblems;
    out.Write(std::string(c.bOk ? "ok      " : "FAILED  ") + Printable(c.what) +
              (c.detail.empty() ? "" : ": " + Printable(c.detail)) + "\n");
  }
  out.Write(nProblems == 0 ? "The store is sound.\n"
                           : std::to_string(nProblems) + (nProblems == 1 ? " problem" : " problems") + " found.\n");
  out.Finish();
  return nProblems == 0 ? kExitOk : kExitFailed;
}

}  // namespace

CommandRunner AddVerifyCommand(CLI::App& app, const StoreOptions& store, bool) {
  CLI::App* pVerify =
      app.add_subcommand("verify", "Check the file's integrity, the tables and the dictionaries; exit 0 only when sound");
  auto pRepair = std::make_shared<bool>(false);
  pVerify->add_flag("--repair", *pRepair,
                    "First roll back a change that was interrupted (this opens the store for writing once)");
  return [&store, pRepair]() -> int { return RunVerify(ReadStorePath(store), *pRepair); };
}

}  // namespace logdb_tool
