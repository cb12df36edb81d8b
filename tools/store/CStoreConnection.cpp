#include "tools/store/CStoreConnection.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/EncryptSqlite.h"
#include "tools/common/ToolError.h"
#include "tools/store/ConfiguredKey.h"
#include "tools/store/KeyMessages.h"
#include "tools/store/StorePath.h"
#include "tools/system/CToolPlatform.h"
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
  sqlite3_stmt* m_pStmt = nullptr;
  int m_rc;
};

}  // namespace

CStoreConnection::~CStoreConnection() { Close(); }

void CStoreConnection::TakeSoleUse() { TakeSoleUseIn("delete"); }

// The switch to a journal in memory writes the header's page once: a kill leaves the page as it was or
// as it is now, and no hot journal beside the store.
void CStoreConnection::TakeSoleUseToRead() { TakeSoleUseIn("memory"); }

void CStoreConnection::TakeSoleUseIn(const std::string& journalMode) {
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
  if (QueryText("PRAGMA journal_mode", busy) != journalMode) throw ToolError(kExitFailed, busy);
}

void CStoreConnection::ReturnToWal() {
  sqlite3_exec(m_pDb, "PRAGMA locking_mode = NORMAL; PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr);
}

void CStoreConnection::Close() {
  if (m_pDb != nullptr) {
    sqlite3_close_v2(m_pDb);
    m_pDb = nullptr;
  }
}

void CStoreConnection::Open(const std::string& path, bool bReadOnly) {
  CConfiguredKey key;
  OpenWithKey(path, bReadOnly, key.key(), false);
}

void CStoreConnection::OpenWithKey(const std::string& path, bool bReadOnly, const std::string& key, bool bCreate) {
  Close();
  m_path = path;
  const bool bExists = PathExists(path);
  if (bCreate && bExists) throw ToolError(kExitUsage, path + " exists already; it is left as it is");
  if (!bCreate) RequireRegularFile(path);
  const int rc = Movrel::OpenStoreWithKey(path.c_str(), bReadOnly, key.empty() ? nullptr : key.data(),
                                          static_cast<int>(key.size()), &m_pDb);
  if (rc != SQLITE_OK) ThrowOpenError(rc, !key.empty());
  if (!bReadOnly) {
    // The opener checks the key of a read-write connection only when it has one: reading the
    // schema tells a plain store from an encrypted one opened without its key.
    const int rcRead = sqlite3_exec(m_pDb, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rcRead != SQLITE_OK) {
      Close();
      ThrowOpenError(rcRead, !key.empty());
    }
  }
}

void CStoreConnection::ThrowOpenError(int rc, bool bKeyed) {
  const int nPrimary = rc & 0xff;
  if (HotJournalWaits(m_path, rc)) throw ToolError(kExitStore, HotJournalMessage(m_path));
  if (nPrimary == SQLITE_CANTOPEN || nPrimary == SQLITE_PERM || nPrimary == SQLITE_READONLY) {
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

void CStoreConnection::Exec(const char* szSql, const std::string& what) {
  char* szError = nullptr;
  if (sqlite3_exec(m_pDb, szSql, nullptr, nullptr, &szError) != SQLITE_OK) {
    const std::string error = szError ? szError : sqlite3_errmsg(m_pDb);
    sqlite3_free(szError);
    throw ToolError(kExitFailed, what + ": " + error);
  }
}

void CStoreConnection::BeginWriting(const std::string& what) { Exec("BEGIN IMMEDIATE", what); }

void CStoreConnection::Commit(const std::string& what) { Exec("COMMIT", what); }

void CStoreConnection::RollBack() {
  if (!sqlite3_get_autocommit(m_pDb)) sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
}

int64_t CStoreConnection::LastChanges() const { return sqlite3_changes(m_pDb); }

void CStoreConnection::Compact(const std::string& what) { Exec("VACUUM", what); }

int64_t CStoreConnection::QueryInt(const char* szSql, const std::string& what, int64_t nDefault) {
  CStmt stmt(m_pDb, szSql);
  if (stmt.rc() != SQLITE_OK) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0);
  if (rc != SQLITE_DONE) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  return nDefault;
}

int64_t CStoreConnection::QueryInt(const char* szSql, int64_t nBind, const std::string& what, int64_t nDefault) {
  CStmt stmt(m_pDb, szSql);
  if (stmt.rc() != SQLITE_OK || sqlite3_bind_int64(stmt.get(), 1, nBind) != SQLITE_OK) {
    throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  }
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(stmt.get(), 0);
  if (rc != SQLITE_DONE) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  return nDefault;
}

std::string CStoreConnection::QueryText(const char* szSql, const std::string& what) {
  CStmt stmt(m_pDb, szSql);
  if (stmt.rc() != SQLITE_OK) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    const unsigned char* sz = sqlite3_column_text(stmt.get(), 0);
    return sz ? reinterpret_cast<const char*>(sz) : "";
  }
  if (rc != SQLITE_DONE) throw ToolError(kExitFailed, what + ": " + sqlite3_errmsg(m_pDb));
  return "";
}

void CStoreConnection::RequireClientLog() {
  const std::string type =
      QueryText("SELECT type FROM sqlite_master WHERE name = 'ClientLog' COLLATE NOCASE AND type IN ('table', 'view')",
                "reading the schema of " + m_path);
  if (type.empty()) throw ToolError(kExitStore, m_path + " has no ClientLog table: not a log store");
  if (type != "table") throw ToolError(kExitStore, "ClientLog in " + m_path + " is a " + type + ", not a table");
}

int64_t CStoreConnection::CountEntries() {
  RequireClientLog();
  return QueryInt("SELECT count(*) FROM ClientLog", "counting the entries of " + m_path);
}

int64_t CStoreConnection::MaxEntryId() {
  RequireClientLog();
  return QueryInt("SELECT IFNULL(MAX(nID), 0) FROM ClientLog", "reading the entries of " + m_path);
}

int64_t CStoreConnection::CountEntriesBefore(int64_t nBefore) {
  return QueryInt("SELECT count(*) FROM ClientLog WHERE nOperTime < ?", nBefore, "counting the entries");
}

int64_t CStoreConnection::CountEntriesAfter(int64_t nAfter) {
  return QueryInt("SELECT count(*) FROM ClientLog WHERE nID > ?", nAfter, "counting the entries");
}

void CStoreConnection::ReadSchema(const std::string& what) { QueryInt("SELECT count(*) FROM sqlite_master", what); }

}  // namespace logdb_tool
