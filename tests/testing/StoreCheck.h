// What a test reads back from a store on a connection of its own: the integrity check and the rows.
#ifndef LOGDB_TESTS_STORECHECK_H
#define LOGDB_TESTS_STORECHECK_H

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/EncryptSqlite.h"

namespace logdb_test {

struct StoredRow {
  long long nID;
  long long nTime;
  std::string note;
};

// An own connection on an existing store, keyed with key (empty: plain); closed at the end of the
// scope. ok() is false when the store does not open.
class CheckConnection {
 public:
  CheckConnection(const std::string& path, const std::string& key) {
    const int rc = Movrel::OpenStoreWithKey(path.c_str(), false, key.empty() ? nullptr : key.data(),
                                            static_cast<int>(key.size()), &m_pDb);
    if (rc != SQLITE_OK) m_pDb = nullptr;
  }
  ~CheckConnection() { sqlite3_close(m_pDb); }
  CheckConnection(const CheckConnection&) = delete;
  CheckConnection& operator=(const CheckConnection&) = delete;

  bool ok() const { return m_pDb != nullptr; }
  sqlite3* get() const { return m_pDb; }

  // "ok", or what the check found (first line), or the error that stopped it.
  std::string IntegrityCheck() const {
    sqlite3_stmt* pStmt = nullptr;
    std::string result;
    int rc = sqlite3_prepare_v2(m_pDb, "PRAGMA integrity_check", -1, &pStmt, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(pStmt)) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 0));
    } else {
      result = std::string("no answer: ") + sqlite3_errmsg(m_pDb);
    }
    sqlite3_finalize(pStmt);
    return result;
  }

  // Every ClientLog row in id order; false when they cannot be read.
  bool Rows(std::vector<StoredRow>* pRows) const {
    pRows->clear();
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(m_pDb, "SELECT nID, nOperTime, szNote FROM ClientLog ORDER BY nID", -1, &pStmt,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(pStmt);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(pStmt)) == SQLITE_ROW) {
      const unsigned char* szNote = sqlite3_column_text(pStmt, 2);
      pRows->push_back({sqlite3_column_int64(pStmt, 0), sqlite3_column_int64(pStmt, 1),
                        szNote ? reinterpret_cast<const char*>(szNote) : ""});
    }
    sqlite3_finalize(pStmt);
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3* m_pDb = nullptr;
};

// A whole number from the environment, or nDefault.
inline long long EnvNumber(const char* szName, long long nDefault) {
  const char* szValue = std::getenv(szName);
  if (szValue == nullptr || *szValue == '\0') return nDefault;
  char* pEnd = nullptr;
  const long long n = std::strtoll(szValue, &pEnd, 10);
  return pEnd != szValue && *pEnd == '\0' ? n : nDefault;
}

}  // namespace logdb_test

#endif  // LOGDB_TESTS_STORECHECK_H
