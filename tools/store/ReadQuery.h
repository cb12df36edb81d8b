// Statements of the store layer's reads (CStoreReader, StoreSummary) on a read-only store: prepared
// and bound, or a store error that ends the command.
#ifndef LOGDB_TOOLS_STORE_READQUERY_H
#define LOGDB_TOOLS_STORE_READQUERY_H

#include <string>

#include "tables/CSqliteStmt.h"
#include "tools/store/CStoreReader.h"
#include "tools/store/ReadFilter.h"

namespace logdb_tool {

// Prepares sql on the store into stmt. Throws ToolError kExitStore ("the query failed") when it cannot.
void PrepareQuery(const CStoreReader& store, Movrel::CSqliteStmt& stmt, const std::string& sql);

// Binds the filter's values from the first parameter on and returns the next free parameter.
// Throws ToolError kExitStore ("the query failed") when they cannot be bound.
int BindQuery(const CStoreReader& store, sqlite3_stmt* pStmt, const ReadFilter& filter);

// The column's text as the file holds it (with any NUL bytes in it); empty for NULL.
std::string ColumnText(sqlite3_stmt* pStmt, int nCol);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_READQUERY_H
