// vacuum: the store's file rebuilt compactly, its free pages given back, while no other process
// has it open. The compact file is made beside the store, checked, and put in the store's place in
// one step, as the key commands do: whenever the run stops, the store is the old file or the new
// one, and every reader can read it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "platform/CStoreClaim.h"
#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/store/CStoreConnection.h"
#include "tools/store/CStoreWriter.h"
#include "tools/store/ConfiguredKey.h"
#include "tools/store/StoreChange.h"
#include "tools/store/StorePath.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolText.h"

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
  // Held from the first read until the compact file is in the store's place.
  Movrel::CStoreClaim claim;
  ClaimForChange(&claim, path);
  if (RemoveChangeCopies(path)) {
    std::fprintf(stderr, "logdb: an earlier change stopped before it replaced %s; its unfinished copy %s is removed\n",
                 shown.c_str(), Printable(ChangeCopyPath(path)).c_str());
  }
  CConfiguredKey key;
  const long long nBefore = size(path) + size(path + "-wal");
  long long nEntries = 0;
  {
    CStoreConnection file;
    file.OpenWithKey(path, false, key.key(), false);
    file.TakeSoleUseToRead();
    nEntries = file.CountEntries();
    ReplaceWithChangedCopy(
        file, path, key.key(), nEntries, key.key(),
        [&](CStoreConnection& to) { to.Compact("vacuuming " + Printable(to.Path())); }, "compact copy");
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
