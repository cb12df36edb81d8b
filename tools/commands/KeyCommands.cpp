// rekey, encrypt and decrypt: the store's key changed, set or removed, into a new file or in place:
// a changed copy written beside the store, checked with its key, then put in the store's place in one
// step, so that the store has its old key or its new one whenever the change stops.
#include <sqlite3.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/CStoreClaim.h"
#include "platform/CStoreKey.h"
#include "platform/EncryptSqlite.h"
#include "tools/commands/Command.h"
#include "tools/common/ToolError.h"
#include "tools/keys/CNewKey.h"
#include "tools/store/CLogStore.h"
#include "tools/store/CStoreFile.h"
#include "tools/store/KeyMessages.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

enum class KeyChange { kRekey, kEncrypt, kDecrypt };

struct KeyOptions {
  KeyChange change = KeyChange::kRekey;
  std::string output;      // a new file to write; empty: in place
  std::string backup;      // in place: where the original goes (default: the store's path + ".bak")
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

// The name a new file is made under until it is whole.
const char kPartialSuffix[] = ".partial";

// Removes a store file the tool was making, with its journal and WAL.
void RemoveStoreFiles(const std::string& path) {
  for (const char* szSuffix : {"", "-journal", "-wal", "-shm"}) CToolPlatform::RemoveFile(path + szSuffix);
}

// Renames the whole file from into place at to and syncs the directory, so the new name is on the
// disk before the tool says it is written. Throws ToolError kExitFailed when the rename fails.
void RenameIntoPlace(const std::string& from, const std::string& to) {
  if (const int nError = CToolPlatform::RenameOver(from, to)) {
    throw ToolError(kExitFailed,
                    "cannot rename " + Printable(from) + " to " + Printable(to) + ": " + std::strerror(nError));
  }
}

// Gives the store on file the new key (empty: none). The file must be its connection's alone.
void ChangeKey(CStoreFile& file, const std::string& newKey) {
#if defined(LOGDB_HAS_CODEC)
  int rc = Movrel::ConfigureStoreCipher(file.Db());
  if (rc == SQLITE_OK) {
    rc = sqlite3_rekey(file.Db(), newKey.empty() ? nullptr : newKey.data(), static_cast<int>(newKey.size()));
  }
  if (rc != SQLITE_OK) {
    throw ToolError(kExitFailed,
                    "the key of " + Printable(file.Path()) + " was not changed: " + sqlite3_errmsg(file.Db()));
  }
#else
  (void)newKey;
  throw ToolError(kExitFailed, "this build has no encryption: the key of " + Printable(file.Path()) + " cannot change");
#endif
}

const char* Verb(KeyChange change) {
  switch (change) {
    case KeyChange::kEncrypt:
      return "encrypted";
    case KeyChange::kDecrypt:
      return "decrypted";
    default:
      return "rekeyed";
  }
}

// Whether this build's engine can make the change: Debian's SQLCipher changes a key, but adds or
// removes none in place. Throws ToolError kExitFailed before anything is written.
void RequireEngineFor(KeyChange change) {
#if defined(LOGDB_HAS_CODEC) && !defined(LOGDB_SQLITE3MC)
  if (change != KeyChange::kRekey) {
    throw ToolError(kExitFailed, "this build's engine (Debian's SQLCipher) can change a key but not add or remove one");
  }
#else
  (void)change;
#endif
}

// Whether the store at path opens with key (empty: none) and holds the log table.
bool OpensWith(const std::string& path, const std::string& key) {
  try {
    CStoreFile file;
    file.OpenWithKey(path, true, key, false);
    file.CountEntries();
    return true;
  } catch (const ToolError&) {
    return false;
  }
}

const char* CommandName(KeyChange change) {
  switch (change) {
    case KeyChange::kEncrypt:
      return "encrypt";
    case KeyChange::kDecrypt:
      return "decrypt";
    default:
      return "rekey";
  }
}

// What a store's key is, for the message of a run after an interrupted one: "has the new key", "is
// plain", "still has its old key", "is still plain".
std::string KeyState(KeyChange change, bool bNew) {
  if (bNew) return change == KeyChange::kDecrypt ? "is plain" : "has the new key";
  return change == KeyChange::kEncrypt ? "is still plain" : "still has its old key";
}

int RunChangeKey(const StoreOptions& so, const KeyOptions& o) {
  const std::string path = StorePath(so);
  const std::string shown = Printable(path);
  CConfiguredKey current;
  if (o.change == KeyChange::kEncrypt && !current.key().empty()) {
    throw UsageError(std::string("encrypt takes a plain store, but ") + ConfiguredKeyVariable() +
                     " is set; to change a key use rekey");
  }
  if (o.change != KeyChange::kEncrypt && current.key().empty()) {
    throw UsageError(std::string(CommandName(o.change)) + " takes an encrypted store: " + SetKeyHint());
  }
  if (!o.output.empty() && !o.backup.empty()) throw UsageError("--backup is for a change in place, not with --output");
  if (!o.output.empty() && PathExists(o.output)) {
    throw UsageError(Printable(o.output) + " exists already; choose a new file for --output");
  }
  const std::string& backup = o.backup;
  if (!backup.empty() && PathExists(backup)) {
    throw UsageError(Printable(backup) + " exists already; remove it or choose another with --backup");
  }

  RequireRegularFile(path);
  std::unique_ptr<CNewKey> pNewKey;
  if (o.change != KeyChange::kDecrypt) pNewKey.reset(new CNewKey(o.newKeyFile));
  const std::string noKey;
  const std::string& newKey = pNewKey ? pNewKey->Key() : noKey;
  if (o.change == KeyChange::kRekey && newKey == current.key()) {
    throw UsageError("the new key is the store's key already; nothing was changed");
  }

  long long nEntries = 0;
  if (!o.output.empty()) {
    // A copy taken in one read transaction, then changed: the original is not touched, and a
    // host may go on writing it meanwhile. It is made under a name of its own and renamed into
    // place once whole, so that a power cut leaves either no output or the finished one.
    const std::string partial = o.output + kPartialSuffix;
    RemoveStoreFiles(partial);  // what an earlier run cut short left
    {
      CStoreFile from;
      from.OpenWithKey(path, true, current.key(), false);
      nEntries = from.CountEntries();
      RequireEngineFor(o.change);
      CopyStore(from, partial, current.key());
    }
    try {
      {
        CStoreFile to;
        to.OpenWithKey(partial, false, current.key(), false);
        to.TakeSoleUse();
        ChangeKey(to, newKey);
      }
      if (CheckCopy(partial, newKey) != nEntries) {
        throw ToolError(kExitFailed,
                        Printable(o.output) + " does not hold the store's " + std::to_string(nEntries) + " entries");
      }
      ReturnCopyToWal(partial, newKey);
      RenameIntoPlace(partial, o.output);
    } catch (...) {
      RemoveStoreFiles(partial);
      throw;
    }
    std::printf("Wrote %s: %s %s, %lld %s; %s is unchanged\n", Printable(o.output).c_str(), shown.c_str(),
                Verb(o.change), nEntries, nEntries == 1 ? "entry" : "entries", shown.c_str());
    return kExitOk;
  }

  // In place: only while no other process has the store open, since a host's connection would
  // go on with the old key. The claim, held from here until the new file is in place, keeps hosts
  // and writers out (one that opens meanwhile waits for it), and keeps the claim's own removal of
  // left copies away from this change's copy.
  Movrel::CStoreClaim claim;
  ClaimForChange(&claim, path);
  // An earlier run stopped before it replaced the store (the store has its old key), or after (the new
  // one): either way the store is whole, and the run says which.
  const bool bUnfinished = RemoveChangeCopies(path);
  if (!OpensWith(path, current.key()) && OpensWith(path, newKey)) {
    std::printf("%s %s already: an earlier %s finished replacing it; nothing to do\n", shown.c_str(),
                KeyState(o.change, true).c_str(), CommandName(o.change));
    return kExitOk;
  }
  if (bUnfinished) {
    std::fprintf(stderr,
                 "logdb: an earlier %s stopped before it replaced %s, which %s; its unfinished copy %s is "
                 "removed\n",
                 CommandName(o.change), shown.c_str(), KeyState(o.change, false).c_str(),
                 Printable(ChangeCopyPath(path)).c_str());
  }
  {
    CStoreFile file;
    file.OpenWithKey(path, false, current.key(), false);
    file.TakeSoleUseToRead();
    nEntries = file.CountEntries();
    RequireEngineFor(o.change);
    if (!backup.empty()) CopyStore(file, backup, current.key());
    // The new file is written beside the store under the current key, then given the new one, and
    // checked with it: only a file that holds every entry under the new key replaces the store.
    ReplaceWithChangedCopy(
        file, path, current.key(), nEntries, newKey, [&](CStoreFile& to) { ChangeKey(to, newKey); }, "changed copy");
  }
  std::string kept;
  if (!backup.empty()) {
    kept = "; the original is kept as " + Printable(backup) +
           (current.key().empty() ? " (plaintext: not encrypted)" : " (under the old key)");
  }
  std::printf("%s %s in place, %lld %s%s\n", shown.c_str(), Verb(o.change), nEntries,
              nEntries == 1 ? "entry" : "entries", kept.c_str());
  return kExitOk;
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
