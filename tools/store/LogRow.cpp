#include "tools/store/LogRow.h"

#include <sqlite3.h>

namespace logdb_tool {

namespace {

void ReadText(sqlite3_stmt* pStmt, int nCol, std::string* pText) {
  const unsigned char* p = sqlite3_column_text(pStmt, nCol);
  if (p == nullptr) {
    pText->clear();
    return;
  }
  // The length is asked for after the text, because fetching the text may convert the value; it
  // keeps any NUL bytes inside.
  pText->assign(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(pStmt, nCol)));
}

}  // namespace

const char* LogRowColumns() {
  return "nID, nOperTime, szUserName, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, szDevName, nDevType, "
         "szDevType, szChnlID, szChnlName, szNote";
}

void ReadLogRow(sqlite3_stmt* p, LogRow* r) {
  r->nID = sqlite3_column_int64(p, 0);
  r->nOperTime = sqlite3_column_int64(p, 1);
  ReadText(p, 2, &r->user);
  r->nLogType = sqlite3_column_int64(p, 3);
  ReadText(p, 4, &r->logType);
  r->nDecrInfo = sqlite3_column_int64(p, 5);
  ReadText(p, 6, &r->decrInfo);
  ReadText(p, 7, &r->devId);
  ReadText(p, 8, &r->devName);
  r->nDevType = sqlite3_column_int64(p, 9);
  ReadText(p, 10, &r->devType);
  ReadText(p, 11, &r->chnlId);
  ReadText(p, 12, &r->chnlName);
  ReadText(p, 13, &r->note);
  r->nPosition = r->nID;
}

}  // namespace logdb_tool
