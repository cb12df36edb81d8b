// One ClientLog row as the reading commands select it: every column by name, texts whole.
#ifndef LOGDB_TOOLS_STORE_LOGROW_H
#define LOGDB_TOOLS_STORE_LOGROW_H

#include <cstdint>
#include <string>

struct sqlite3_stmt;

namespace logdb_tool {

struct LogRow {
  int64_t nID = 0;
  int64_t nOperTime = 0;
  std::string user;
  int64_t nLogType = 0;
  std::string logType;
  int64_t nDecrInfo = 0;
  std::string decrInfo;
  std::string devId, devName;
  int64_t nDevType = 0;
  std::string devType;
  std::string chnlId, chnlName;
  std::string note;
  // Where the row came from when a site's table holds it (--central); empty for a store.
  std::string workstation, store;
  // Where the row stands in its source's order, as the reader's id questions (RowIds) take it: the
  // id in a store, the order of arrival in a site's table.
  int64_t nPosition = 0;
};

// The column list that ReadLogRow reads, in its order: "nID, nOperTime, szUserName, ...".
const char* LogRowColumns();

// Reads the current row of a statement that selected LogRowColumns() first. A NULL text is "".
// Reuses the row's buffers.
void ReadLogRow(sqlite3_stmt* pStmt, LogRow* pRow);

}  // namespace logdb_tool

#endif  // LOGDB_TOOLS_STORE_LOGROW_H
