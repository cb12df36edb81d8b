// vacuum: the store's file rebuilt compactly, its free pages given back, while no other process
// has it open.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "CToolPlatform.h"
#include "commands/Command.h"
#include "common/ToolError.h"
#include "common/ToolText.h"
#include "store/CLogStore.h"
#include "store/CStoreFile.h"

namespace logdb_tool {

namespace {

int RunVacuum(const StoreOptions& so) {
  const std::string path = StorePath(so);
  const std::string shown = Printable(path);
  auto size = [](const std::string& p) -> long long {
    const CToolPlatform::FileStatus st = CToolPlatform::Status(p);
    return st.nError == 0 ? st.nSize : 0;
  };
  RequireRegularFile(path);  // looking for other users opens it, which would block on a FIFO
  if (OtherProcessUses(path))
    throw ToolError(kExitFailed, shown + " is in use by another process (a host or another logdb); close it first");
  const long long nBefore = size(path) + size(path + "-wal");
  long long nEntries = 0;
  {
    CStoreFile file;
    file.Open(path, false);
    file.TakeSoleUse();
    nEntries = file.CountEntries();
    file.Exec("VACUUM", "vacuuming " + shown);
    file.ReturnToWal();
  }
  const long long nAfter = size(path) + size(path + "-wal");
  std::printf("Vacuumed %s: %lld %s, %.1f MB before, %.1f MB after\n", shown.c_str(), nEntries,
              nEntries == 1 ? "entry" : "entries", nBefore / 1e6, nAfter / 1e6);
  return kExitOk;
}

}  // namespace

CommandRunner AddVacuumCommand(CLI::App& app, const StoreOptions& store, bool) {
  app.add_subcommand("vacuum", "Rebuild the store's file compactly, giving free pages back");
  return [&store]() -> int { return RunVacuum(store); };
}

}  // namespace logdb_tool
