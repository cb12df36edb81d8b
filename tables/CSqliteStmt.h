// Scoped owners of SQLite resources used by the table objects.
#ifndef LOGDB_CSQLITESTMT_H
#define LOGDB_CSQLITESTMT_H

#include <sqlite3.h>

namespace Movrel {

// Owns one prepared statement and finalises it on every path out of its scope.
class CSqliteStmt {
 public:
  CSqliteStmt() noexcept : m_pStmt(nullptr) {}
  ~CSqliteStmt() { sqlite3_finalize(m_pStmt); }
  CSqliteStmt(const CSqliteStmt&) = delete;
  CSqliteStmt& operator=(const CSqliteStmt&) = delete;

  // Prepares the whole zero-terminated text. Returns SQLite's result code.
  int Prepare(sqlite3* pDb, const char* szSql) { return sqlite3_prepare_v2(pDb, szSql, -1, &m_pStmt, nullptr); }
  sqlite3_stmt* get() const noexcept { return m_pStmt; }

 private:
  sqlite3_stmt* m_pStmt;
};

// Holds a connection's own mutex for a scope, so that a statement and the error text it leaves on
// the connection are not interleaved with another thread's calls. The mutex is recursive; every
// SQLite call made inside takes it again at no cost. A null mutex (a connection that is not
// serialized) makes this a no-op.
class CSqliteDbLock {
 public:
  explicit CSqliteDbLock(sqlite3* pDb) noexcept : m_pMutex(pDb ? sqlite3_db_mutex(pDb) : nullptr) {
    sqlite3_mutex_enter(m_pMutex);
  }
  ~CSqliteDbLock() { sqlite3_mutex_leave(m_pMutex); }
  CSqliteDbLock(const CSqliteDbLock&) = delete;
  CSqliteDbLock& operator=(const CSqliteDbLock&) = delete;

 private:
  sqlite3_mutex* m_pMutex;
};

}  // namespace Movrel

#endif  // LOGDB_CSQLITESTMT_H
