// One SQL statement's result for the tests' checks of a store.
#include "tests/testing/SqlQuery.h"

#include <sqlite3.h>

namespace logdb_test {

namespace {

// Finalises its statement on every path.
class CStatement {
 public:
  CStatement(sqlite3* pDb, const std::string& sql) {
    if (sqlite3_prepare_v2(pDb, sql.c_str(), -1, &m_pStmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(m_pStmt);
      m_pStmt = nullptr;
    }
  }
  ~CStatement() { sqlite3_finalize(m_pStmt); }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;

  bool Step() { return m_pStmt != nullptr && sqlite3_step(m_pStmt) == SQLITE_ROW; }
  sqlite3_stmt* get() const { return m_pStmt; }

 private:
  sqlite3_stmt* m_pStmt = nullptr;
};

}  // namespace

long long QueryInt(sqlite3* pDb, const std::string& sql, long long nNone) {
  CStatement stmt(pDb, sql);
  return stmt.Step() ? sqlite3_column_int64(stmt.get(), 0) : nNone;
}

std::string QueryText(sqlite3* pDb, const std::string& sql, const char* szNone) {
  CStatement stmt(pDb, sql);
  if (!stmt.Step()) return szNone;
  const unsigned char* sz = sqlite3_column_text(stmt.get(), 0);
  return sz != nullptr ? reinterpret_cast<const char*>(sz) : "";
}

std::vector<std::string> QueryTexts(sqlite3* pDb, const std::string& sql) {
  std::vector<std::string> texts;
  CStatement stmt(pDb, sql);
  while (stmt.Step()) {
    const unsigned char* p = sqlite3_column_text(stmt.get(), 0);
    texts.emplace_back(p ? reinterpret_cast<const char*>(p) : "<NULL>",
                       p ? static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 0)) : 6u);
  }
  return texts;
}

}  // namespace logdb_test
