#include "tools/store/CStoreFile.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "VPrintLog.h"
#include "platform/CStoreClaim.h"
#include "platform/CStoreKey.h"
#include "platform/EncryptSqlite.h"
#include "tools/common/ToolError.h"
#include "tools/store/KeyMessages.h"
#include "tools/system/CToolPlatform.h"
#include "tools/system/CToolSafety.h"
#include "tools/text/ToolText.h"

namespace logdb_tool {

namespace {

// Finalises its statement on every way out.
class CStmt {
 public:
  CStmt(sqlite3* pDb, const char* szSql) : m_rc(sqlite3_prepare_v2(pDb, szSql, -1, &m_pStmt, nullptr)) {}
  ~CStmt() { sqlite3_finalize(m_pStmt); }
  CStmt(const CStmt&) = delete;
  CStmt& operator=(const CStmt&) = delete;
  int rc() const { return m_rc; }
  sqlite3_stmt* get() const { return m_pStmt; }

 private:
  // Must stay declared before m_rc: members are initialised in this order, and the prepare that
  // yields m_rc writes the statement here. The other way round, the null would overwrite the
  // statement just made.
  sqlite3_stmt* m_pStmt = nullptr;
  int m_rc;
};

}  // namespace

const char* ConfiguredKeyVariable() {
  // The same rule as CStoreKey::Load: a key file named at all is the key's only source. Only the
  // name is looked at here, never the key.
  const char* szKeyFile = std::getenv(LOGDB_KEY_FILE_VARIABLE);
  // A variable set to an empty text counts as not set.
  return szKeyFile != nullptr && szKeyFile[0] != '\0' ? LOGDB_KEY_FILE_VARIABLE : LOGDB_KEY_VARIABLE;
}

std::string ConfiguredKeyName() {
  const std::string variable = ConfiguredKeyVariable();
  return variable == LOGDB_KEY_FILE_VARIABLE ? variable + "'s key" : variable;
}

// If loading throws, this object's destructor does not run; LoadConfiguredKey has wiped the key
// itself by then.
CConfiguredKey::CConfiguredKey() { LoadConfiguredKey(&m_key); }

CConfiguredKey::~CConfiguredKey() { Movrel::CStoreKey::Wipe(&m_key); }

CPrintLogCapture::CPrintLogCapture() { vorn::VPrintLog::instance()->SetSink(&CPrintLogCapture::OnLine, this); }

// The sink is cleared, not put back to an earlier one, so captures cannot be nested.
CPrintLogCapture::~CPrintLogCapture() { vorn::VPrintLog::instance()->SetSink(nullptr, nullptr); }

void CPrintLogCapture::OnLine(void* pContext, const vorn::VPrintLogRecord& record) {
  static const std::string kPrefix = "sqlite3_exec ERROR error msg = ";
  std::string& last = static_cast<CPrintLogCapture*>(pContext)->m_last;
  // Each line replaces the one before, and a null message leaves an empty text.
  last = record.szMessage ? record.szMessage : "";
  // "sqlite3_exec ERROR error msg = database is locked" is kept as "database is locked".
  if (last.compare(0, kPrefix.size(), kPrefix) == 0) last.erase(0, kPrefix.size());
}

void LoadConfiguredKey(std::string* pKey) {
  bool bUsable;
  std::string reason;
  {
    CPrintLogCapture refusal;
    bUsable = Movrel::CStoreKey::Load(pKey);
    reason = refusal.last();
  }
  if (bUsable) {
    // A key in memory stays out of core dumps and out of other users' reach.
    if (!pKey->empty()) CToolSafety::MakeUndumpable();
    return;
  }
  Movrel::CStoreKey::Wipe(pKey);
  throw ToolError(kExitStore, KeyFileMessage(ConfiguredKeyVariable(), reason));
}

// SQLITE_READONLY alone is ambiguous: with a -journal beside the store it is taken as a waiting
// rollback, without one as a matter of permission.
bool HotJournalWaits(const std::string& path, int rc) {
  // The opener's connection reports primary codes: SQLITE_READONLY_ROLLBACK reaches it as READONLY.
  return rc == SQLITE_READONLY_ROLLBACK || ((rc & 0xff) == SQLITE_READONLY && PathExists(path + "-journal"));
}

std::string HotJournalMessage(const std::string& path) {
  return path + ": an interrupted change waits to be rolled back: run 'logdb --file " + path +
         " verify --repair' as a user who may write the file";
}

void RequireRegularFile(const std::string& path) {
  std::string error;
  switch (CToolSafety::KindOf(path, &error)) {
    case CToolSafety::kRegular:
      return;
    case CToolSafety::kDirectory:
      throw ToolError(kExitStore, path + " is a directory, not a store");
    case CToolSafety::kOther:
      throw ToolError(kExitStore, path + " is not a regular file (a FIFO, a device or a socket), not a store");
    case CToolSafety::kMissing:
      if (!error.empty()) throw ToolError(kExitStore, "cannot reach " + path + ": " + error);
      throw ToolError(kExitStore, "no store at " + path);
  }
}

// Any failure to get the status counts as absent, so a path that cannot be reached gives false
// too.
bool PathExists(const std::string& path) { return CToolPlatform::Status(path).nError == 0; }

bool OtherProcessUses(const std::string& path) { return CToolPlatform::OtherProcessUses(path); }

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

void CopyStore(CStoreFile& from, const std::string& path, const std::string& key) {
  // Made before the engine opens it, so that the copy (a plaintext one included) and the journal
  // the engine gives the same permissions are never readable by others.
  if (const int nError = CToolSafety::CreatePrivateFile(path)) {
    throw ToolError(kExitFailed, "cannot make " + Printable(path) + ": " + std::strerror(nError));
  }
  CStoreFile to;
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
  CStoreFile file;
  file.OpenWithKey(path, true, key, false);
  const std::string check = file.QueryText("PRAGMA quick_check", "checking " + Printable(path));
  if (check != "ok") throw ToolError(kExitFailed, Printable(path) + " does not check out: " + Printable(check));
  return file.CountEntries();
}

void ReturnCopyToWal(const std::string& path, const std::string& key) {
  CStoreFile file;
  file.OpenWithKey(path, false, key, false);
  file.ReturnToWal();
}

void ChangeCheckedCopy(const std::string& copyPath, const std::string& key, long long nEntries,
                       const std::string& checkKey, const std::function<void(CStoreFile&)>& change,
                       const std::string& shown, const std::string& unchangedNote) {
  {
    CStoreFile to;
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

void ReplaceWithChangedCopy(CStoreFile& from, const std::string& path, const std::string& key, long long nEntries,
                            const std::string& checkKey, const std::function<void(CStoreFile&)>& change,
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
  std::fprintf(stderr, "logdb: removed %s, the copy an interrupted change left beside the store\n",
               Printable(ChangeCopyPath(path)).c_str());
}

StoreFileMark MarkStoreFile(const std::string& path) {
  StoreFileMark mark;
  Movrel::CStoreClaim::SFileId id;
  mark.bKnown = Movrel::CStoreClaim::FileIdOf(path.c_str(), &id);
  mark.nVolume = id.nVolume;
  mark.nFile = id.nFile;
  return mark;
}

bool StoreReplaced(sqlite3* pDb, const std::string& path, const StoreFileMark& mark) {
  int bMoved = 0;
  if (sqlite3_file_control(pDb, "main", SQLITE_FCNTL_HAS_MOVED, &bMoved) == SQLITE_OK && bMoved != 0) return true;
  if (!mark.bKnown) return false;
  const StoreFileMark now = MarkStoreFile(path);
  return !now.bKnown || now.nVolume != mark.nVolume || now.nFile != mark.nFile;
}

void WarnOfLeftCopies(const std::string& path) {
  const std::vector<std::string> files = LeftCopyFiles(path);
  if (files.empty()) return;
  std::fprintf(stderr,
               "logdb: warning: %s is beside the store: the copy of a change in place that is running or was "
               "interrupted (plaintext when the change was decrypt); the next command removes it once no process "
               "holds the store\n",
               Printable(files.front()).c_str());
}

CStoreFile::~CStoreFile() { Close(); }

void CStoreFile::TakeSoleUse() { TakeSoleUseIn("delete"); }

// The switch to a journal in memory writes the header's page once: a kill leaves the page as it was or
// as it is now, and no hot journal beside the store.
void CStoreFile::TakeSoleUseToRead() { TakeSoleUseIn("memory"); }

void CStoreFile::TakeSoleUseIn(const std::string& journalMode) {
  const std::string busy = m_path + " is in use by another process (a host or another logdb); close it first";
  // Without waiting: a lock held now is a writer at work, not one to queue behind.
  sqlite3_busy_timeout(m_pDb, 0);
  const std::string steps[] = {"PRAGMA locking_mode = EXCLUSIVE", "PRAGMA journal_mode = " + journalMode,
                               "BEGIN EXCLUSIVE; COMMIT;"};
  for (const std::string& step : steps) {
    const int rc = sqlite3_exec(m_pDb, step.c_str(), nullptr, nullptr, nullptr);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) throw ToolError(kExitFailed, busy);
    if (rc != SQLITE_OK)
      throw ToolError(kExitFailed, "cannot take " + m_path + " for this change: " + sqlite3_errmsg(m_pDb));
  }
  // SQLite can report success for a journal change it did not make and tell the mode only in a
  // result row, which sqlite3_exec dropped above. Asking again shows whether the switch took
  // place.
  if (QueryText("PRAGMA journal_mode", busy) != journalMode) throw ToolError(kExitFailed, busy);
}

// Normal locking has to come first: once WAL is entered under exclusive locking, SQLite does not
// go back to normal until WAL is left. Results are ignored, so a failure leaves the store usable
// but in its former mode.
void CStoreFile::ReturnToWal() {
  sqlite3_exec(m_pDb, "PRAGMA locking_mode = NORMAL; PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
}

void CStoreFile::Close() {
  if (m_pDb != nullptr) {
    // Unlike sqlite3_close, this form accepts statements still open and frees the connection when
    // the last of them is finalised. The null makes a second Close harmless.
    sqlite3_close_v2(m_pDb);
    m_pDb = nullptr;
  }
}

void CStoreFile::Open(const std::string& path, bool bReadOnly) {
  // Lives until OpenWithKey has returned or thrown, so the key is wiped in both cases.
  CConfiguredKey key;
  OpenWithKey(path, bReadOnly, key.key(), false);
}

void CStoreFile::OpenWithKey(const std::string& path, bool bReadOnly, const std::string& key, bool bCreate) {
  // An earlier connection is given up first, even when the new path is then refused.
  Close();
  m_path = path;
  const bool bExists = PathExists(path);
  if (bCreate && bExists) throw ToolError(kExitUsage, path + " exists already; it is left as it is");
  if (!bCreate) RequireRegularFile(path);
  // A null key asks for a plain file; the length goes along because the key is passed as raw
  // bytes.
  const int rc = Movrel::OpenStoreWithKey(path.c_str(), bReadOnly, key.empty() ? nullptr : key.data(),
                                          static_cast<int>(key.size()), &m_pDb);
  if (rc != SQLITE_OK) ThrowOpenError(rc, !key.empty());
  if (!bReadOnly) {
    // The opener checks the key of a read-write connection only when it has one: reading the
    // schema tells a plain store from an encrypted one opened without its key.
    const int rcRead = sqlite3_exec(m_pDb, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rcRead != SQLITE_OK) {
      // No half-opened connection is left behind. Closing before the message is built loses
      // nothing, since ThrowOpenError works from the code and not from the connection's own text.
      Close();
      ThrowOpenError(rcRead, !key.empty());
    }
  }
}

void CStoreFile::ThrowOpenError(int rc, bool bKeyed) {
  const int nPrimary = rc & 0xff;
  // Comes before the access branch, which would otherwise take the same SQLITE_READONLY for a lack
  // of permission.
  if (HotJournalWaits(m_path, rc)) throw ToolError(kExitStore, HotJournalMessage(m_path));
  if (nPrimary == SQLITE_CANTOPEN || nPrimary == SQLITE_PERM || nPrimary == SQLITE_READONLY) {
    // If the file itself can be read, the directory is the likelier obstacle: SQLite needs to
    // create its journal or WAL files there.
    if (const int nError = CToolPlatform::CheckAccess(m_path, CToolPlatform::Access::kRead)) {
      throw ToolError(kExitStore, "cannot open " + m_path + ": " + std::strerror(nError));
    }
    throw ToolError(kExitStore, "cannot open " + m_path + " (" + sqlite3_errstr(rc) + "; is its directory writable?)");
  }
  if (nPrimary == SQLITE_NOTADB) throw ToolError(kExitStore, NotAStoreMessage(m_path, bKeyed));
  if (nPrimary == SQLITE_CORRUPT) throw ToolError(kExitStore, m_path + " is damaged (" + sqlite3_errstr(rc) + ")");
  if (nPrimary == SQLITE_BUSY || nPrimary == SQLITE_LOCKED) {
    throw ToolError(kExitStore, m_path + " is locked by another process");
  }
  if (nPrimary == SQLITE_AUTH) throw ToolError(kExitStore, "this build cannot open encrypted stores");
  throw ToolError(kExitStore, "cannot open " + m_path + ": " + sqlite3_errstr(rc));
}

void CStoreFile::Exec(const char* szSql, const std::string& what) {
  char* szError = nullptr;
  if (sqlite3_exec(m_pDb, szSql, nullptr, nullptr, &szError) != SQLITE_OK) {
    // SQLite may leave szError null, for instance when memory is short. The text is copied and
    // freed before the throw, which would otherwise leak it.
    const std::string error = szError ? szError : sqlite3_errmsg(m_pDb);
    sqlite3_free(szError);
    throw ToolError(kExitFailed, what + ": " + error);
  }
}

void CStoreFile::BeginWriting(const std::string& what) { Exec("BEGIN IMMEDIATE", what); }

void CStoreFile::Commit(const std::string& what) { Exec("COMMIT", what); }

void CStoreFile::RollBack() {
  if (!sqlite3_get_autocommit(m_pDb)) sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

int64_t CStoreFile::LastChanges() const { return sqlite3_changes(m_pDb); }

void CStoreFile::Compact(const std::string& what) { Exec("VACUUM", what); }

int64_t CStoreFile::QueryInt(const char* szSql, const std::string& what, int64_t nDefault) {
  CStmt stmt(m_pDb, szSql);
  if (stmt.rc() != SQLITE_OK) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  const int rc = sqlite3_step(stmt.get());
  // Only the first row is read. An SQL NULL in it comes back as 0, not as nDefault, which stands
  // for no row at all.
  if (rc == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0);
  if (rc != SQLITE_DONE) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  return nDefault;
}

int64_t CStoreFile::QueryInt(const char* szSql, int64_t nBind, const std::string& what, int64_t nDefault) {
  CStmt stmt(m_pDb, szSql);
  // Parameters count from 1. SQL without a parameter makes the bind fail and ends in the same
  // error.
  if (stmt.rc() != SQLITE_OK || sqlite3_bind_int64(stmt.get(), 1, nBind) != SQLITE_OK) {
    throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  }
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0);
  if (rc != SQLITE_DONE) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  return nDefault;
}

std::string CStoreFile::QueryText(const char* szSql, const std::string& what) {
  CStmt stmt(m_pDb, szSql);
  if (stmt.rc() != SQLITE_OK) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    const unsigned char* sz = sqlite3_column_text(stmt.get(), 0);
    // The returned string is a copy, made before the statement and its buffer go. A NULL value and
    // a missing row both give "", so callers cannot tell them apart.
    return sz ? reinterpret_cast<const char*>(sz) : "";
  }
  if (rc != SQLITE_DONE) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  return "";
}

void CStoreFile::RequireClientLog() {
  // The type filter keeps an index or trigger of that name from being taken for the table. Only
  // the kind is checked here; the columns are not.
  const std::string type =
      QueryText("SELECT type FROM sqlite_master WHERE name = 'ClientLog' COLLATE NOCASE AND type IN ('table', 'view')",
                "reading the schema of " + m_path);
  if (type.empty()) throw ToolError(kExitStore, m_path + " has no ClientLog table: not a log store");
  if (type != "table") throw ToolError(kExitStore, "ClientLog in " + m_path + " is a " + type + ", not a table");
}

int64_t CStoreFile::CountEntries() {
  RequireClientLog();
  return QueryInt("SELECT count(*) FROM ClientLog", "counting the entries of " + m_path);
}

int64_t CStoreFile::MaxEntryId() {
  RequireClientLog();
  // MAX over an empty table still returns one row, holding NULL, so IFNULL supplies the 0 and
  // nDefault plays no part.
  return QueryInt("SELECT IFNULL(MAX(nID), 0) FROM ClientLog", "reading the entries of " + m_path);
}

int64_t CStoreFile::CountEntriesBefore(int64_t nBefore) {
  return QueryInt("SELECT count(*) FROM ClientLog WHERE nOperTime < ?", nBefore, "counting the entries");
}

int64_t CStoreFile::CountEntriesAfter(int64_t nAfter) {
  return QueryInt("SELECT count(*) FROM ClientLog WHERE nID > ?", nAfter, "counting the entries");
}

void CStoreFile::ReadSchema(const std::string& what) { QueryInt("SELECT count(*) FROM sqlite_master", what); }

}  // namespace logdb_tool
