// add: entries from options or a file, written through the host interface as a host writes them.
#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/input/CEntryReader.h"
#include "tools/input/CInputFile.h"
#include "tools/options/InputOptions.h"
#include "tools/output/CProgressBar.h"
#include "tools/store/CStoreConnection.h"
#include "tools/store/CStoreWriter.h"
#include "tools/store/LogEntryFields.h"
#include "tools/store/StorePath.h"
#include "tools/terminal/CInterruptGuard.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

// The options of one entry, a field each, and their help.
const char* const kFields[][2] = {
    {"user", "User who did it"},
    {"time", "When: a time as for --from (default: now)"},
    {"time-text", "When, as list prints it (used when --time is not given)"},
    {"log-type", "Log type code or name (default: from the event)"},
    {"log-type-text", "Log type text (default: from the code)"},
    {"event", "Event code or name, e.g. 1 or \"user login\" (required)"},
    {"event-text", "Event text (default: from the code)"},
    {"device-id", "Device id"},
    {"device-name", "Device name"},
    {"device-type", "Device type code or name, e.g. 2 or nvr"},
    {"device-type-text", "Device type text (default: from the code)"},
    {"channel-id", "Channel id"},
    {"channel-name", "Channel name"},
    {"note", "Free note"},
};
const size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

// Entries handed to the library per round. The library writes on its own worker and says nothing
// when an entry is in the file; closing it drains the queue, so a round ends with every entry
// written or reported as refused, whatever another process does to the file meanwhile.
const int kEntriesPerRound = 2000;

const char* Entries(long long n) { return n == 1 ? "entry" : "entries"; }

// The largest id before anything is added, so that afterwards the file itself says how many
// entries came in. 0 for a store that does not exist yet.
int64_t MaxIdBefore(const std::string& path) {
  if (!PathExists(path)) return 0;
  CStoreConnection file;
  file.Open(path, true);
  try {
    return file.MaxEntryId();
  } catch (const ToolError& e) {
    if (e.code() == kExitStore) return 0;  // a file without the log tables: the library adds them
    throw;
  }
}

int RunAdd(const StoreOptions& so, const AddOptions& o) {
  CInterruptGuard interrupt;
  std::unique_ptr<CInputFile> pInput;
  long long nTotal = 1;
  Movrel::ClientLogInfo single;
  if (!o.fromFile.empty()) {
    if (!o.fields.empty()) throw UsageError("give entries either as options or with --from-file, not both");
    pInput.reset(new CInputFile(o.fromFile));
    nTotal = CheckEntries(*pInput, o.inputFormat, o.bProgress);  // nothing is written unless all of it is good
  } else {
    EntryBuilder builder;
    for (const auto& f : o.fields) builder.Set(f.first, f.second);
    single = builder.Build();
  }

  CStoreWriter store(so);
  const int64_t nMaxIdBefore = MaxIdBefore(store.Path());

  std::unique_ptr<CEntryReader> pReader;
  if (pInput) pReader.reset(new CEntryReader(pInput->Rewound(), o.inputFormat));
  CProgressBar progress(nTotal, "Writing", o.bProgress && nTotal >= 1000);
  long long nQueued = 0, nFailed = 0;
  bool bMore = true;
  while (bMore && !CInterruptGuard::Interrupted()) {
    store.Open();
    for (int i = 0; i < kEntriesPerRound && !CInterruptGuard::Interrupted(); ++i) {
      Movrel::ClientLogInfo info;
      if (pReader) {
        bMore = pReader->Next(&info);
        if (!bMore) break;
      } else {
        info = single;
        bMore = false;
      }
      store.Add(info);
      ++nQueued;
      if (!bMore) break;
    }
    nFailed += store.Close();  // every entry handed over is now in the file or refused
    progress.Update(nQueued);
  }
  progress.Finish();

  // What the file holds now: entries with ids past the largest before. Fewer than were written
  // means the file dropped some (a constraint of its own) or another process removed them.
  long long nWritten = nQueued - nFailed;
  long long nInFile = nWritten;
  if (nWritten > 0) {
    CStoreConnection file;
    file.Open(store.Path(), true);
    nInFile = file.CountEntriesAfter(nMaxIdBefore);
  }
  const std::string path = Printable(store.Path());
  if (CInterruptGuard::Interrupted()) {
    std::fprintf(stderr, "logdb: interrupted: %lld of %lld %s written to %s\n", std::min(nWritten, nInFile), nTotal,
                 Entries(nTotal), path.c_str());
    return CInterruptGuard::ExitCode();
  }
  if (nFailed > 0) {
    throw ToolError(kExitFailed, std::to_string(nFailed) + " of " + std::to_string(nTotal) + " " + Entries(nTotal) +
                                     " could not be written to " + path + "; " +
                                     std::to_string(std::min(nWritten, nInFile)) + " were");
  }
  if (nInFile < nWritten) {
    throw ToolError(kExitFailed, "the library wrote " + std::to_string(nWritten) + " " + Entries(nWritten) + ", but " +
                                     path + " holds only " + std::to_string(nInFile) +
                                     " of them (dropped by the file, or removed by another process)");
  }
  std::printf("Added %lld %s to %s\n", nWritten, Entries(nWritten), path.c_str());
  return kExitOk;
}

}  // namespace

CommandRunner AddAddCommand(CLI::App& app, const StoreOptions& store, bool) {
  struct Parsed {
    std::array<std::string, kFieldCount> values;
    AddOptions add;
    bool bAddNoProgress = false;
  };
  auto p = std::make_shared<Parsed>();
  CLI::App* pAdd = app.add_subcommand(
      "add",
      "Add one entry from options, or many from --from-file (JSON Lines, a JSON array or CSV), as a host writes");
  for (size_t i = 0; i < kFieldCount; ++i) {
    pAdd->add_option(std::string("--") + kFields[i][0], p->values[i], kFields[i][1]);
  }
  pAdd->add_option("--from-file", p->add.fromFile, "Read entries from a file, - for standard input");
  AddInputOptions(pAdd, p->add, &p->bAddNoProgress);
  return [&store, p, pAdd]() -> int {
    AddOptions options = p->add;
    for (size_t i = 0; i < kFieldCount; ++i) {
      if (pAdd->count(std::string("--") + kFields[i][0]) > 0) {
        std::string name = kFields[i][0];
        for (char& c : name) c = c == '-' ? '_' : c;
        options.fields[name] = p->values[i];
      }
    }
    options.bProgress = !p->bAddNoProgress;
    return RunAdd(store, options);
  };
}

}  // namespace logdb_tool
