// The commands that change a store: add, import, prune, demo, rekey, encrypt, decrypt and vacuum.
#include "commands/WriteCommands.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "commands/WriteRunners.h"
#include "terminal/CNewKey.h"

namespace logdb_tool {

namespace {

// Puts the commands that change a store on the command line and returns one function that runs
// whichever was parsed. The options write into a single shared Parsed object, which that function
// keeps alive and reads, so it must be called after parsing. Each command then goes to its runner
// with its own options. The rows of this table drive the entry fields of add twice, once to
// register an option for each and once to collect the values given, with the row's index as the
// link.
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
// Taken from the table, so a row added there gets its option and its place in Parsed::values with
// no other change.
const size_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

// Shared by add and import. The options keep references to what is passed here and fill it during
// parsing, so it has to live until then.
void AddInputOptions(CLI::App* pCmd, AddOptions& options, bool* pbNoProgress) {
  pCmd->add_option("--input-format", options.inputFormat,
                   "auto (default: from the first character), jsonl (JSON Lines), json (an array of objects) or csv")
      ->check(CLI::IsMember({"auto", "jsonl", "json", "csv"}));
  pCmd->add_flag("--no-progress", *pbNoProgress, "No progress bar");
}

// rekey and encrypt pass true for bNewKey; decrypt passes false, as it removes the key and has no
// new one to read.
void AddKeyOptions(CLI::App* pCmd, KeyOptions& options, bool bNewKey) {
  pCmd->add_option("--output", options.output, "Write the result to this new file; the store stays as it is");
  pCmd->add_option("--backup", options.backup, "In place: keep the original here (default: the store's path + .bak)");
  if (bNewKey) {
    pCmd->add_option("--new-key-file", options.newKeyFile,
                     "Read the new key from the first line of this file (- for standard input); without it, "
                     "from " LOGDB_NEW_KEY_VARIABLE " or asked on the terminal");
  }
}

}  // namespace

std::function<int()> AddWriteCommands(CLI::App& app, const StoreOptions& store) {
  // Holds what the options write to. It lives on the heap because parsing happens after
  // AddWriteCommands has returned, when a local object would be gone.
  struct Parsed {
    std::array<std::string, kFieldCount> values;
    AddOptions add;
    bool bAddNoProgress = false;
    // add and import keep separate options, so the registrations of one never write into those of
    // the other.
    AddOptions import;
    bool bImportNoProgress = false;
    std::string before;
    // The help texts of demo repeat these two defaults as plain words, so a change here needs the
    // same change there.
    int nDemoEntries = 3000;
    int nDemoThreads = 4;
    KeyOptions rekey, encrypt, decrypt;
  };
  auto p = std::make_shared<Parsed>();

  CLI::App* pAdd = app.add_subcommand(
      "add",
      "Add one entry from options, or many from --from-file (JSON Lines, a JSON array or CSV), as a host writes");
  // Option i writes to values[i], and the returned function reads it back by the same index.
  for (size_t i = 0; i < kFieldCount; ++i) {
    pAdd->add_option(std::string("--") + kFields[i][0], p->values[i], kFields[i][1]);
  }
  pAdd->add_option("--from-file", p->add.fromFile, "Read entries from a file, - for standard input");
  AddInputOptions(pAdd, p->add, &p->bAddNoProgress);

  CLI::App* pImport = app.add_subcommand(
      "import", "Add many entries from a file quickly: JSON Lines, a JSON array or CSV, written in transactions");
  // The file can be given by position or with --from-file; both fill the same value, and parsing
  // fails without it.
  pImport->add_option("file,--from-file", p->import.fromFile, "The file to read, - for standard input")->required();
  AddInputOptions(pImport, p->import, &p->bImportNoProgress);

  CLI::App* pPrune = app.add_subcommand("prune", "Remove entries older than a time");
  pPrune->add_option("--before", p->before, "Remove entries before this time (a date means its start)")->required();

  CLI::App* pDemo = app.add_subcommand("demo", "Play a realistic client session into the store, then look at it");
  pDemo->add_option("--entries", p->nDemoEntries, "Entries to write (default: 3000)");
  pDemo->add_option("--threads", p->nDemoThreads, "Client threads writing at once (default: 4)");

  CLI::App* pRekey = app.add_subcommand(
      "rekey", "Give an encrypted store a new key (LOGDB_KEY_FILE or LOGDB_KEY holds the current one)");
  AddKeyOptions(pRekey, p->rekey, true);
  CLI::App* pEncrypt = app.add_subcommand("encrypt", "Encrypt a plain store with a new key");
  AddKeyOptions(pEncrypt, p->encrypt, true);
  CLI::App* pDecrypt =
      app.add_subcommand("decrypt", "Remove the key of an encrypted store (LOGDB_KEY_FILE or LOGDB_KEY holds it)");
  AddKeyOptions(pDecrypt, p->decrypt, false);
  // The kind of change is not an option, so it is set here. KeyOptions starts as kRekey, and
  // without these lines encrypt and decrypt would reach RunChangeKey as a rekey.
  p->rekey.change = KeyChange::kRekey;
  p->encrypt.change = KeyChange::kEncrypt;
  p->decrypt.change = KeyChange::kDecrypt;

  CLI::App* pVacuum = app.add_subcommand("vacuum", "Rebuild the store's file compactly, giving free pages back");

  // The subcommand pointers belong to app and store is held by reference, so both must outlive
  // this function. The commands are tested in turn and the first one parsed is run.
  return [&store, p, pAdd, pImport, pPrune, pDemo, pRekey, pEncrypt, pDecrypt, pVacuum]() -> int {
    if (pAdd->parsed()) {
      AddOptions options = p->add;
      for (size_t i = 0; i < kFieldCount; ++i) {
        // Asks whether the option was given, not whether its value is empty, so a field left out
        // stays out of the map and can be told from one given as empty text.
        if (pAdd->count(std::string("--") + kFields[i][0]) > 0) {
          std::string name = kFields[i][0];
          // Field names use underscores where options use hyphens: --device-id is stored as
          // device_id.
          for (char& c : name) c = c == '-' ? '_' : c;
          options.fields[name] = p->values[i];
        }
      }
      // The flag says no progress while the setting says progress, hence the negation.
      options.bProgress = !p->bAddNoProgress;
      return RunAdd(store, options);
    }
    if (pImport->parsed()) {
      AddOptions options = p->import;
      options.bProgress = !p->bImportNoProgress;
      return RunImport(store, options);
    }
    if (pPrune->parsed()) return RunPrune(store, p->before);
    if (pDemo->parsed()) return RunDemo(store, p->nDemoEntries, p->nDemoThreads);
    if (pRekey->parsed()) return RunChangeKey(store, p->rekey);
    if (pEncrypt->parsed()) return RunChangeKey(store, p->encrypt);
    if (pDecrypt->parsed()) return RunChangeKey(store, p->decrypt);
    if (pVacuum->parsed()) return RunVacuum(store);
    return -1;
  };
}

}  // namespace logdb_tool
