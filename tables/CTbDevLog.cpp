#include "CTbDevLog.h"

#include <sqlite3.h>

#include "VStr.h"

using vorn::VStr;

namespace Movrel {

CTbDevLog::CTbDevLog() = default;
CTbDevLog::~CTbDevLog() = default;

bool CTbDevLog::CreateDBTable(sqlite3* pDB, const char* szSuffix) {
  if (pDB == nullptr) return false;
  m_pDB = pDB;
  if (szSuffix != nullptr) {
    VStr::sprintf_x(m_szTableName, sizeof(m_szTableName), "%s%s", "DevLog", szSuffix);
  } else {
    VStr::sprintf_x(m_szTableName, sizeof(m_szTableName), "%s", "DevLog");
  }

  char szSqlVerifyTb[256] = {0};
  char szSqlCreateTb[500] = {0};
  char* szErrMsg = nullptr;
  const bool bVerifyFits = Fits(
      VStr::sprintf_x(szSqlVerifyTb, sizeof(szSqlVerifyTb),
                      "SELECT nID, szUserName, nOperTime, nLogType, szDecrInfo, szDevID, szDevName,nDevType, "
                      "szChnlID, szChnlName, szNote FROM %s WHERE 1 = 2;",
                      m_szTableName),
      szSqlVerifyTb, sizeof(szSqlVerifyTb));
  const bool bCreateFits = Fits(
      VStr::sprintf_x(szSqlCreateTb, sizeof(szSqlCreateTb),
                      "CREATE TABLE %s(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, "
                      "nLogType INT, szDecrInfo varchar(256), szDevID varchar(32), szDevName varchar(256), "
                      "nDevType INT, szChnlID varchar(32), szChnlName varchar(256), szNote varchar(256)); ",
                      m_szTableName),
      szSqlCreateTb, sizeof(szSqlCreateTb));

  bool bResult = false;
  if (bVerifyFits && bCreateFits) {
    bResult = CheckAndCreateTable(szSqlCreateTb, szSqlVerifyTb, m_szTableName, &szErrMsg);
  }
  sqlite3_free(szErrMsg);  // the device table does not log its failures
  szErrMsg = nullptr;
  return bResult;
}

}  // namespace Movrel
