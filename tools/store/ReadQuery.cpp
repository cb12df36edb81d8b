// Statements of the reading commands on a read-only store.
#include "tools/store/ReadQuery.h"

#include <sqlite3.h>

namespace logdb_tool {

void PrepareQuery(const CStoreReader& store, Movrel::CSqliteStmt& stmt, const std::string& sql) {
  const int rc = stmt.Prepare(store.Db(), sql.c_str());
  if (rc != SQLITE_OK) store.Fail(rc, "the query failed");
}

int BindQuery(const CStoreReader& store, sqlite3_stmt* pStmt, const ReadFilter& filter) {
  const int n = BindFilter(pStmt, filter);
  if (n < 0) store.Fail(SQLITE_ERROR, "the query failed");
  return n;
}

std::string ColumnText(sqlite3_stmt* pStmt, int nCol) {
  const unsigned char* p = sqlite3_column_text(pStmt, nCol);
  // A NULL column gives a null pointer, from which no string may be built. The byte count, not a
  // terminator, sets the length.
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(pStmt, nCol)))
           : std::string();
}

}  // namespace logdb_tool
