// verify: the file's integrity, the tables as the library makes them and the dictionaries as it
// seeds them; the exit code says whether the store is sound.
#include <CLI/CLI.hpp>
#include <string>

#include "commands/Command.h"
#include "common/ToolError.h"
#include "common/ToolText.h"
#include "output/COutput.h"
#include "store/CReadStore.h"
#include "store/StoreSummary.h"

namespace logdb_tool {

namespace {

int RunVerify(const std::string& path) {
  CReadStore store(path);
  store.Open(false);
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
  app.add_subcommand("verify", "Check the file's integrity, the tables and the dictionaries; exit 0 only when sound");
  return [&store]() -> int { return RunVerify(ReadStorePath(store)); };
}

}  // namespace logdb_tool
