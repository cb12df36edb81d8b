#include "tables/CTbDevLog.h"

#include <sqlite3.h>

#include "tables/LogSchema.h"

namespace Movrel {

CTbDevLog::CTbDevLog() = default;
CTbDevLog::~CTbDevLog() = default;

bool CTbDevLog::CreateDBTable(sqlite3* pDB, const char* szSuffix) {
  if (pDB == nullptr) return false;
  char* szErrMsg = nullptr;
  const bool bResult = MakeTableReady(pDB, szSuffix, kDevLogTable, &szErrMsg);
  sqlite3_free(szErrMsg);  // the device table does not log its failures
  return bResult;
}

}  // namespace Movrel
