#include "tools/store/StoreChange.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CStoreClaim.h"
#include "platform/EncryptSqlite.h"
#include "tools/common/ToolError.h"
#include "tools/store/CStoreConnection.h"
#include "tools/store/StorePath.h"
#include "tools/system/CToolPlatform.h"
#include "tools/system/CToolSafety.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

std::string InUseMessage(const std::string& path) {
  return Printable(path) + " is in use by another process (a host or another logdb); close it first";
}

// The files of the copy a stopped change left beside the store, those that are there.
std::vector<std::string> LeftCopyFiles(const std::string& path) {
  std::vector<std::string> files;
  int nSuffixes = 0;
  const char* const* pSuffixes = Movrel::CStoreClaim::ChangeCopySuffixes(&nSuffixes);
  for (int i = 0; i < nSuffixes; ++i) {
    const std::string file = ChangeCopyPath(path) + pSuffixes[i];
    if (PathExists(file)) files.push_back(file);
  }
  return files;
}

}  // namespace

void ClaimForChange(Movrel::CStoreClaim* pClaim, const std::string& path) {
  int nError = 0;
  switch (pClaim->Take(path.c_str(), Movrel::CStoreClaim::kExclusive, 0, &nError)) {
    case Movrel::CStoreClaim::kTaken:
      break;
    case Movrel::CStoreClaim::kHeld:
      throw ToolError(kExitFailed, InUseMessage(path));
    case Movrel::CStoreClaim::kFailed:
      throw ToolError(kExitFailed, "cannot claim " + Printable(path) + " for this change: its claim file " +
                                       Printable(Movrel::CStoreClaim::ClaimPath(path.c_str())) +
                                       " cannot be made (system error " + std::to_string(nError) + ")");
  }
  // A host of an earlier version holds no claim: the engine's locks tell of it. Looking closes a
  // descriptor of the store, which this process has none of yet.
  if (OtherProcessUses(path)) throw ToolError(kExitFailed, InUseMessage(path));
}

std::string ChangeCopyPath(const std::string& path) { return Movrel::CStoreClaim::ChangeCopyPath(path.c_str()); }

bool RemoveChangeCopies(const std::string& path) {
  const int nRemoved = Movrel::CStoreClaim::RemoveChangeCopies(path.c_str());
  if (nRemoved < 0) {
    throw ToolError(kExitFailed,
                    "cannot remove " + Printable(ChangeCopyPath(path)) + ", left by an interrupted change");
  }
  return nRemoved > 0;
}

void CopyStore(CStoreConnection& from, const std::string& path, const std::string& key) {
  // Made before the engine opens it, so that the copy (a plaintext one included) and the journal
  // the engine gives the same permissions are never readable by others.
  if (const int nError = CToolSafety::CreatePrivateFile(path)) {
    throw ToolError(kExitFailed, "cannot make " + Printable(path) + ": " + std::strerror(nError));
  }
  CStoreConnection to;
  try {
    to.OpenWithKey(path, false, key, false);
  } catch (...) {
    CToolPlatform::RemoveFile(path);
    throw;
  }
  to.Exec("PRAGMA journal_mode = DELETE", "preparing " + Printable(path));
  sqlite3_backup* pBackup = sqlite3_backup_init(to.Db(), "main", from.Db(), "main");
  if (pBackup == nullptr) {
    const std::string error = sqlite3_errmsg(to.Db());
    to.Close();
    CToolPlatform::RemoveFile(path);
    throw ToolError(kExitFailed, "cannot copy the store to " + Printable(path) + ": " + error);
  }
  const int rc = sqlite3_backup_step(pBackup, -1);
  sqlite3_backup_finish(pBackup);
  if (rc != SQLITE_DONE) {
    const std::string error = sqlite3_errstr(rc);
    to.Close();
    CToolPlatform::RemoveFile(path);
    throw ToolError(kExitFailed, "cannot copy the store to " + Printable(path) + ": " + error);
  }
}

long long CheckCopy(const std::string& path, const std::string& key) {
  CStoreConnection file;
  file.OpenWithKey(path, true, key, false);
  const std::string check = file.QueryText("PRAGMA quick_check", "checking " + Printable(path));
  if (check != "ok") throw ToolError(kExitFailed, Printable(path) + " does not check out: " + Printable(check));
  return file.CountEntries();
}

void ReturnCopyToWal(const std::string& path, const std::string& key) {
  CStoreConnection file;
  file.OpenWithKey(path, false, key, false);
  file.ReturnToWal();
}

void ChangeCheckedCopy(const std::string& copyPath, const std::string& key, long long nEntries,
                       const std::string& checkKey, const std::function<void(CStoreConnection&)>& change,
                       const std::string& shown, const std::string& unchangedNote) {
  {
    CStoreConnection to;
    to.OpenWithKey(copyPath, false, key, false);
    to.TakeSoleUse();
    change(to);
  }
  if (CheckCopy(copyPath, checkKey) != nEntries) {
    throw ToolError(kExitFailed,
                    shown + " does not hold the store's " + std::to_string(nEntries) + " entries" + unchangedNote);
  }
  // In the library's journal mode before it takes its place: after the rename nothing is written to
  // it by name, so no journal of it can be left half done.
  ReturnCopyToWal(copyPath, checkKey);
}

void ReplaceWithChangedCopy(CStoreConnection& from, const std::string& path, const std::string& key, long long nEntries,
                            const std::string& checkKey, const std::function<void(CStoreConnection&)>& change,
                            const char* szWhat) {
  const std::string shown = Printable(path);
  const std::string fresh = ChangeCopyPath(path);
  CopyStore(from, fresh, key);
  try {
    ChangeCheckedCopy(fresh, key, nEntries, checkKey, change, Printable(fresh), "; " + shown + " is unchanged");
    CToolSafety::CopyOwnerAndMode(path, fresh);
  } catch (...) {
    RemoveChangeCopies(path);
    throw;
  }
  // Replaced while from still holds the old file's lock, so that nothing comes between the copy and
  // the replacement. Windows renames nothing over a file that is open: there from lets go first
  // (the claim keeps every writer out meanwhile).
  if (!CToolPlatform::CanReplaceOpenFiles()) from.Close();
  if (const int nError = CToolPlatform::RenameOver(fresh, path)) {
    const bool bUnchanged = PathExists(fresh);  // the copy was not moved
    if (bUnchanged) RemoveChangeCopies(path);
    throw ToolError(kExitFailed, std::string("cannot put the ") + szWhat + " in the place of " + shown + ": " +
                                     std::strerror(nError) + (bUnchanged ? "; " + shown + " is unchanged" : ""));
  }
}

void ClaimForWriting(Movrel::CStoreClaim* pClaim, const std::string& path) {
  if (pClaim->Take(path.c_str(), Movrel::CStoreClaim::kShared, Movrel::kStoreBusyTimeoutMs) ==
      Movrel::CStoreClaim::kHeld) {
    throw ToolError(kExitStore, Printable(path) +
                                    " is being changed by another process (rekey, encrypt, decrypt or vacuum); try "
                                    "again once it is done");
  }
}

void RemoveLeftCopies(const std::string& path) {
  if (LeftCopyFiles(path).empty()) return;
  // Held while removing: no change starts meanwhile, and none is running (its claim would be held).
  Movrel::CStoreClaim claim;
  if (claim.Take(path.c_str(), Movrel::CStoreClaim::kExclusive, 0) != Movrel::CStoreClaim::kTaken) return;
  const std::vector<std::string> files = LeftCopyFiles(path);
  if (files.empty() || Movrel::CStoreClaim::RemoveChangeCopies(path.c_str()) <= 0) return;
  CToolPlatform::WriteMessage("logdb: removed " + Printable(ChangeCopyPath(path)) +
                              ", the copy an interrupted change left beside the store\n");
}

void WarnOfLeftCopies(const std::string& path) {
  const std::vector<std::string> files = LeftCopyFiles(path);
  if (files.empty()) return;
  CToolPlatform::WriteMessage("logdb: warning: " + Printable(files.front()) +
                              " is beside the store: the copy of a change in place that is running or was "
                              "interrupted (plaintext when the change was decrypt); the next command removes it once "
                              "no process holds the store\n");
}

}  // namespace logdb_tool
