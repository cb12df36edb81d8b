// rekey, encrypt and decrypt: the store's key changed, set or removed, into a new file or in place:
// a changed copy written beside the store, checked with its key, then put in the store's place in one
// step, so that the store has its old key or its new one whenever the change stops (tools/keys/KeyChange).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/CStoreClaim.h"
#include "platform/CStoreKey.h"
#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/keys/CNewKey.h"
#include "tools/keys/KeyChange.h"
#include "tools/store/CStoreWriter.h"
#include "tools/store/ConfiguredKey.h"
#include "tools/store/KeyMessages.h"
#include "tools/store/StoreChange.h"
#include "tools/store/StorePath.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

struct KeyOptions {
  KeyChange change = KeyChange::kRekey;
  std::string output;      // a new file to write; empty: in place
  std::string backup;      // in place: where a copy of the original goes; empty: none is kept
  std::string newKeyFile;  // the new key's first line; "-" for standard input
};

void AddKeyOptions(CLI::App* pCmd, KeyOptions& options, bool bNewKey) {
  pCmd->add_option("--output", options.output, "Write the result to this new file; the store stays as it is");
  pCmd->add_option("--backup", options.backup,
                   "In place: keep a copy of the original here (plaintext when the store is); by default none is "
                   "kept");
  if (bNewKey) {
    pCmd->add_option("--new-key-file", options.newKeyFile,
                     "Read the new key from the first line of this file (- for standard input); without it, "
                     "from " LOGDB_NEW_KEY_VARIABLE " or asked on the terminal");
  }
}

// Refuses, before anything is read, options that do not fit the change or the configured key.
void CheckKeyOptions(const KeyOptions& o, const std::string& currentKey) {
  if (o.change == KeyChange::kEncrypt && !currentKey.empty()) {
    throw UsageError(std::string("encrypt takes a plain store, but ") + ConfiguredKeyVariable() +
                     " is set; to change a key use rekey");
  }
  if (o.change != KeyChange::kEncrypt && currentKey.empty()) {
    throw UsageError(std::string(KeyChangeCommand(o.change)) + " takes an encrypted store: " + SetKeyHint());
  }
  if (!o.output.empty() && !o.backup.empty()) throw UsageError("--backup is for a change in place, not with --output");
  if (!o.output.empty() && PathExists(o.output)) {
    throw UsageError(Printable(o.output) + " exists already; choose a new file for --output");
  }
  if (!o.backup.empty() && PathExists(o.backup)) {
    throw UsageError(Printable(o.backup) + " exists already; remove it or choose another with --backup");
  }
}

// The new key of encrypt and rekey (null for decrypt), refused when it is the store's key already.
std::unique_ptr<CNewKey> TakeNewKey(const KeyOptions& o, const std::string& currentKey) {
  std::unique_ptr<CNewKey> pNewKey;
  if (o.change != KeyChange::kDecrypt) pNewKey.reset(new CNewKey(o.newKeyFile));
  if (o.change == KeyChange::kRekey && pNewKey->Key() == currentKey) {
    throw UsageError("the new key is the store's key already; nothing was changed");
  }
  return pNewKey;
}

// With --output: the store written with the new key into a new file; the store stays as it is.
int RunIntoNewFile(const std::string& path, const std::string& currentKey, const std::string& newKey,
                   const KeyOptions& o) {
  const long long nEntries = WriteWithChangedKey(path, currentKey, newKey, o.change, o.output);
  const std::string shown = Printable(path);
  std::printf("Wrote %s: %s %s, %lld %s; %s is unchanged\n", Printable(o.output).c_str(), shown.c_str(),
              KeyChangeVerb(o.change), nEntries, nEntries == 1 ? "entry" : "entries", shown.c_str());
  return kExitOk;
}

// Before a change in place, with the claim held: an earlier run stopped before it replaced the store
// (the store has its old key), or after (the new one); either way the store is whole, and the run
// says which. Returns true when the earlier run finished: there is nothing left to do.
bool EarlierRunFinished(const std::string& path, const std::string& currentKey, const std::string& newKey,
                        KeyChange change) {
  const std::string shown = Printable(path);
  const bool bUnfinished = RemoveChangeCopies(path);
  if (!OpensWith(path, currentKey) && OpensWith(path, newKey)) {
    std::printf("%s %s already: an earlier %s finished replacing it; nothing to do\n", shown.c_str(),
                KeyState(change, true).c_str(), KeyChangeCommand(change));
    return true;
  }
  if (bUnfinished) {
    std::fprintf(stderr,
                 "logdb: an earlier %s stopped before it replaced %s, which %s; its unfinished copy %s is "
                 "removed\n",
                 KeyChangeCommand(change), shown.c_str(), KeyState(change, false).c_str(),
                 Printable(ChangeCopyPath(path)).c_str());
  }
  return false;
}

// In place: only while no other process has the store open, since a host's connection would go on
// with the old key. The claim, held from here until the new file is in place, keeps hosts and
// writers out (one that opens meanwhile waits for it), and keeps the claim's own removal of left
// copies away from this change's copy.
int RunInPlace(const std::string& path, const std::string& currentKey, const std::string& newKey, const KeyOptions& o) {
  Movrel::CStoreClaim claim;
  ClaimForChange(&claim, path);
  if (EarlierRunFinished(path, currentKey, newKey, o.change)) return kExitOk;
  const long long nEntries = ChangeKeyInPlace(path, currentKey, newKey, o.change, o.backup);
  std::string kept;
  if (!o.backup.empty()) {
    kept = "; the original is kept as " + Printable(o.backup) +
           (currentKey.empty() ? " (plaintext: not encrypted)" : " (under the old key)");
  }
  std::printf("%s %s in place, %lld %s%s\n", Printable(path).c_str(), KeyChangeVerb(o.change), nEntries,
              nEntries == 1 ? "entry" : "entries", kept.c_str());
  return kExitOk;
}

int RunChangeKey(const StoreOptions& so, const KeyOptions& o) {
  const std::string path = StorePath(so);
  CConfiguredKey current;
  CheckKeyOptions(o, current.key());
  RequireRegularFile(path);
  const std::unique_ptr<CNewKey> pNewKey = TakeNewKey(o, current.key());
  const std::string noKey;
  const std::string& newKey = pNewKey ? pNewKey->Key() : noKey;
  if (!o.output.empty()) return RunIntoNewFile(path, current.key(), newKey, o);
  return RunInPlace(path, current.key(), newKey, o);
}

// Adds one of the three commands; they differ in what they do with the key and in their help.
CommandRunner AddKeyCommand(CLI::App& app, const StoreOptions& store, const char* szName, const char* szHelp,
                            KeyChange change) {
  auto pOptions = std::make_shared<KeyOptions>();
  CLI::App* pCmd = app.add_subcommand(szName, szHelp);
  AddKeyOptions(pCmd, *pOptions, change != KeyChange::kDecrypt);
  pOptions->change = change;
  return [&store, pOptions]() -> int { return RunChangeKey(store, *pOptions); };
}

}  // namespace

CommandRunner AddRekeyCommand(CLI::App& app, const StoreOptions& store, bool) {
  return AddKeyCommand(app, store, "rekey",
                       "Give an encrypted store a new key (LOGDB_KEY_FILE or LOGDB_KEY holds the current one)",
                       KeyChange::kRekey);
}

CommandRunner AddEncryptCommand(CLI::App& app, const StoreOptions& store, bool) {
  return AddKeyCommand(app, store, "encrypt", "Encrypt a plain store with a new key", KeyChange::kEncrypt);
}

CommandRunner AddDecryptCommand(CLI::App& app, const StoreOptions& store, bool) {
  return AddKeyCommand(app, store, "decrypt",
                       "Remove the key of an encrypted store (LOGDB_KEY_FILE or LOGDB_KEY holds it)",
                       KeyChange::kDecrypt);
}

}  // namespace logdb_tool
