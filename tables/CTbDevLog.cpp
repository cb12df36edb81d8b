#include "CTbDevLog.h"

#include <sqlite3.h>

namespace Movrel {

CTbDevLog::CTbDevLog() = default;
CTbDevLog::~CTbDevLog() = default;

bool CTbDevLog::CreateDBTable(sqlite3* pDB, const char* szSuffix) {
  if (pDB == nullptr) return false;
  char* szErrMsg = nullptr;
  const bool bResult = MakeTableReady(
      pDB, szSuffix, "DevLog",
      "SELECT nID, szUserName, nOperTime, nLogType, szDecrInfo, szDevID, szDevName,nDevType, szChnlID, szChnlName, "
      "szNote FROM %s WHERE 1 = 2;",
      "CREATE TABLE %s(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, "
      "szDecrInfo varchar(256), szDevID varchar(32), szDevName varchar(256), nDevType INT, szChnlID varchar(32), "
      "szChnlName varchar(256), szNote varchar(256)); ",
      &szErrMsg);
  sqlite3_free(szErrMsg);  // the device table does not log its failures
  return bResult;
}

}  // namespace Movrel
