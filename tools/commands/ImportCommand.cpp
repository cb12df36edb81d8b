// import: many entries at once, through the table layer's own insert in transactions, so that a
// million entries take seconds instead of one synchronous commit each.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "VPrintLog.h"
#include "platform/CStoreClaim.h"
#include "tables/CTbClientLog.h"
#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/input/CEntryReader.h"
#include "tools/input/CInputFile.h"
#include "tools/options/InputOptions.h"
#include "tools/output/CProgressBar.h"
#include "tools/store/CPrintLogCapture.h"
#include "tools/store/CStoreConnection.h"
#include "tools/store/CStoreWriter.h"
#include "tools/store/StoreChange.h"
#include "tools/terminal/CInterruptGuard.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

// Entries per transaction: large enough that commits cost little, small enough that a host
// writing the same store waits well inside its busy timeout between two of them.
const int kEntriesPerTransaction = 5000;

const char* Entries(long long n) { return n == 1 ? "entry" : "entries"; }

int RunImport(const StoreOptions& so, const AddOptions& o) {
  if (o.fromFile.empty()) {
    throw UsageError("import reads a file: give it as FILE or --from-file FILE (- for standard input)");
  }
  CInterruptGuard interrupt;
  CInputFile input(o.fromFile);
  const long long nTotal =
      CheckEntries(input, o.inputFormat, o.bProgress);  // nothing is written unless all of it is good

  // The store is made (or its tables made ready) by the library itself, as a host would, and closed
  // again before the import opens it for its own transactions.
  std::string path;
  {
    CStoreWriter store(so);
    store.Open();
    path = store.Path();
    store.Close();
  }
  const std::string shown = Printable(path);

  // Held as a host holds it, while the import's own connection is open.
  Movrel::CStoreClaim claim;
  ClaimForWriting(&claim, path);
  CStoreConnection file;
  file.Open(path, false);
  CPrintLogCapture refusals;  // the table layer's refusals while the import runs
  Movrel::CTbClientLog table;
  if (!table.CreateDBTable(file.Db(), nullptr)) {
    throw ToolError(kExitStore,
                    "the ClientLog table of " + shown + " cannot take entries: " + Printable(refusals.last()));
  }

  CEntryReader reader(input.Rewound(), o.inputFormat);
  CProgressBar progress(nTotal, "Importing", o.bProgress && nTotal >= 1000);
  long long nCommitted = 0, nInTransaction = 0, nRead = 0;
  std::string failure;
  bool bMore = true;
  {
    // The library's insert statement, prepared once for the whole import instead of once a row;
    // finalised before the connection closes.
    Movrel::CTbClientLog::CPreparedInsert insert(&table);
    while (bMore && failure.empty() && !CInterruptGuard::Interrupted()) {
      file.BeginWriting("starting a transaction on " + shown);
      nInTransaction = 0;
      for (int i = 0; i < kEntriesPerTransaction && !CInterruptGuard::Interrupted(); ++i) {
        Movrel::ClientLogInfo info;
        if (!(bMore = reader.Next(&info))) break;
        ++nRead;
        if (insert.Add(&info) != 0) {
          failure = "the store refused the entry of " + std::string(reader.FormatName()) + " line " +
                    std::to_string(reader.Line()) + ": " + refusals.last();
          break;
        }
        // A row the file's own constraints ignore changes nothing: only rows really written count.
        nInTransaction += file.LastChanges();
      }
      if (!failure.empty()) {
        // A refused entry ends the import; what came before it in the same transaction stays out
        // too, so the count below is what the file holds.
        file.RollBack();
        nInTransaction = 0;
        break;
      }
      file.Commit("committing to " + shown);
      nCommitted += nInTransaction;
      progress.Update(nRead);
    }
  }
  progress.Finish();
  file.Close();

  if (!failure.empty()) {
    throw ToolError(kExitFailed, Printable(failure) + "; " + std::to_string(nCommitted) + " of " +
                                     std::to_string(nTotal) + " " + Entries(nTotal) + " were imported into " + shown);
  }
  if (CInterruptGuard::Interrupted()) {
    std::fprintf(stderr, "logdb: interrupted: %lld of %lld %s written to %s\n", nCommitted, nTotal, Entries(nTotal),
                 shown.c_str());
    return CInterruptGuard::ExitCode();
  }
  if (nCommitted < nTotal) {
    throw ToolError(kExitFailed, std::to_string(nTotal - nCommitted) + " of " + std::to_string(nTotal) + " " +
                                     Entries(nTotal) + " were not stored: the file's own constraints dropped them; " +
                                     std::to_string(nCommitted) + " are in " + shown);
  }
  std::printf("Imported %lld %s into %s\n", nCommitted, Entries(nCommitted), shown.c_str());
  return kExitOk;
}

}  // namespace

CommandRunner AddImportCommand(CLI::App& app, const StoreOptions& store, bool) {
  struct Parsed {
    AddOptions import;
    std::string file;  // the input given as the positional FILE
    bool bImportNoProgress = false;
  };
  auto p = std::make_shared<Parsed>();
  CLI::App* pImport = app.add_subcommand(
      "import", "Add many entries from a file quickly: JSON Lines, a JSON array or CSV, written in transactions");
  // Two ways to name the one input: neither is required on its own, and the run asks for one.
  CLI::Option* pFile =
      pImport->add_option("file", p->file, "The file to read, - for standard input (this or --from-file is needed)");
  pImport->add_option("--from-file", p->import.fromFile, "The file to read, as an option (this or FILE is needed)")
      ->excludes(pFile);
  AddInputOptions(pImport, p->import, &p->bImportNoProgress);
  return [&store, p]() -> int {
    AddOptions options = p->import;
    if (!p->file.empty()) options.fromFile = p->file;
    options.bProgress = !p->bImportNoProgress;
    return RunImport(store, options);
  };
}

}  // namespace logdb_tool
