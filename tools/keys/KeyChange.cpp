// The steps of a key change, for a new file and in place.
#include "tools/keys/KeyChange.h"

#include <sqlite3.h>

#include <cstring>

#include "platform/EncryptSqlite.h"
#include "tools/common/ToolError.h"
#include "tools/store/CStoreConnection.h"
#include "tools/store/StoreChange.h"
#include "tools/system/CToolPlatform.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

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

}  // namespace

const char* KeyChangeCommand(KeyChange change) {
  switch (change) {
    case KeyChange::kEncrypt:
      return "encrypt";
    case KeyChange::kDecrypt:
      return "decrypt";
    default:
      return "rekey";
  }
}

const char* KeyChangeVerb(KeyChange change) {
  switch (change) {
    case KeyChange::kEncrypt:
      return "encrypted";
    case KeyChange::kDecrypt:
      return "decrypted";
    default:
      return "rekeyed";
  }
}

std::string KeyState(KeyChange change, bool bNew) {
  if (bNew) return change == KeyChange::kDecrypt ? "is plain" : "has the new key";
  return change == KeyChange::kEncrypt ? "is still plain" : "still has its old key";
}

void RequireEngineFor(KeyChange change) {
#if defined(LOGDB_HAS_CODEC) && !defined(LOGDB_SQLITE3MC)
  if (change != KeyChange::kRekey) {
    throw ToolError(kExitFailed, "this build's engine (Debian's SQLCipher) can change a key but not add or remove one");
  }
#else
  (void)change;
#endif
}

void ChangeKey(CStoreConnection& file, const std::string& newKey) {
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

bool OpensWith(const std::string& path, const std::string& key) {
  try {
    CStoreConnection file;
    file.OpenWithKey(path, true, key, false);
    file.CountEntries();
    return true;
  } catch (const ToolError&) {
    return false;
  }
}

long long WriteWithChangedKey(const std::string& path, const std::string& currentKey, const std::string& newKey,
                              KeyChange change, const std::string& output) {
  const std::string partial = output + kPartialSuffix;
  RemoveStoreFiles(partial);  // what an earlier run cut short left
  long long nEntries = 0;
  {
    CStoreConnection from;
    from.OpenWithKey(path, true, currentKey, false);
    nEntries = from.CountEntries();
    RequireEngineFor(change);
    CopyStore(from, partial, currentKey);
  }
  try {
    ChangeCheckedCopy(
        partial, currentKey, nEntries, newKey, [&](CStoreConnection& to) { ChangeKey(to, newKey); }, Printable(output),
        "");
    RenameIntoPlace(partial, output);
  } catch (...) {
    RemoveStoreFiles(partial);
    throw;
  }
  return nEntries;
}

long long ChangeKeyInPlace(const std::string& path, const std::string& currentKey, const std::string& newKey,
                           KeyChange change, const std::string& backup) {
  CStoreConnection file;
  file.OpenWithKey(path, false, currentKey, false);
  file.TakeSoleUseToRead();
  const long long nEntries = file.CountEntries();
  RequireEngineFor(change);
  if (!backup.empty()) CopyStore(file, backup, currentKey);
  // The new file is written beside the store under the current key, then given the new one, and
  // checked with it: only a file that holds every entry under the new key replaces the store.
  ReplaceWithChangedCopy(
      file, path, currentKey, nEntries, newKey, [&](CStoreConnection& to) { ChangeKey(to, newKey); }, "changed copy");
  return nEntries;
}

}  // namespace logdb_tool
