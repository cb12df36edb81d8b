// Making tables ready: verify, probe, create, and seeding the dictionaries.
#include "ILogTableBase.h"

#include <sqlite3.h>

#include <cstring>

#include "VStr.h"

using vorn::VStr;

namespace Movrel {

namespace {

// The dictionaries, each written by one statement, so its rows are stored together or not at all.
#define LOGDB_LOGTYPE_ROWS                                         \
  "SELECT 1,'system log' UNION ALL SELECT 2,'operate log' UNION ALL " \
  "SELECT 3,'alarm log'"

#define LOGDB_DECRINFO_ROWS                                                                    \
  "SELECT 1,'user login' UNION ALL SELECT 2,'user logout' UNION ALL SELECT 3,'start play' "     \
  "UNION ALL SELECT 4,'stop play' UNION ALL SELECT 5,'start record' UNION ALL "                 \
  "SELECT 6,'stop record' UNION ALL SELECT 7,'ptz control' UNION ALL SELECT 8,'add group' "     \
  "UNION ALL SELECT 9,'add map' UNION ALL SELECT 10,'add device' UNION ALL "                    \
  "SELECT 11,'modify device' UNION ALL SELECT 12,'log search' UNION ALL "                       \
  "SELECT 13,'video lost' UNION ALL SELECT 14,'motion detect' UNION ALL "                       \
  "SELECT 15,'video shelter' UNION ALL SELECT 16,'disk full' UNION ALL "                        \
  "SELECT 17,'disk fault' UNION ALL SELECT 18,'external alarm'"

#define LOGDB_DEVTYPE_ROWS                                                                      \
  "SELECT 0,'' UNION ALL SELECT 1,'dvr' UNION ALL SELECT 2,'nvr' UNION ALL SELECT 3,'ipc' "     \
  "UNION ALL SELECT 4,'dvs' UNION ALL SELECT 5,'decoder' UNION ALL SELECT 6,'encoder' "         \
  "UNION ALL SELECT 7,'matrix' UNION ALL SELECT 10,'alarm host' UNION ALL "                     \
  "SELECT 13,'ptz dome' UNION ALL SELECT 14,'speed dome' UNION ALL "                            \
  "SELECT 17,'access ctrl' UNION ALL SELECT 18,'intercom' UNION ALL SELECT 21,'storage' "       \
  "UNION ALL SELECT 22,'hybrid dvr' UNION ALL SELECT 23,'mobile dvr' UNION ALL "                \
  "SELECT 24,'thermal cam' UNION ALL SELECT 25,'fisheye cam' UNION ALL "                        \
  "SELECT 26,'box camera' UNION ALL SELECT 29,'video wall' UNION ALL "                          \
  "SELECT 30,'transcoder' UNION ALL SELECT 31,'stream server' UNION ALL SELECT 32,'gateway'"

void FreeErrMsg(char** pszErrMsg) {
  if (*pszErrMsg != nullptr) {
    sqlite3_free(*pszErrMsg);
    *pszErrMsg = nullptr;
  }
}

}  // namespace

ILogTableBase::ILogTableBase() : m_pDB(nullptr) {
  std::memset(m_szTableName, 0, sizeof(m_szTableName));
  std::memset(m_szDictTableName, 0, sizeof(m_szDictTableName));
}

ILogTableBase::~ILogTableBase() = default;

bool ILogTableBase::Fits(int nNeeded, char* szBuf, int nSize) {
  if (nNeeded >= 0 && nNeeded < nSize) return true;
  std::memset(szBuf, 0, static_cast<size_t>(nSize));
  return false;
}

void ILogTableBase::SetCutError(char** pszErrMsg, int nSize) {
  if (pszErrMsg != nullptr && *pszErrMsg == nullptr) {
    *pszErrMsg = sqlite3_mprintf("statement longer than its %d-byte buffer, not run", nSize);
  }
}

bool ILogTableBase::Exec(const char* szSql, char** pszErrMsg) {
  if (szSql == nullptr || szSql[0] == '\0') return false;  // a statement cut by its buffer was cleared
  return sqlite3_exec(m_pDB, szSql, nullptr, nullptr, pszErrMsg) == SQLITE_OK;
}

bool ILogTableBase::CheckAndCreateTable(const char* szSqlCreateTb, const char* szSqlVerifyTb,
                                        const char* szTableName, char** pszErrMsg) {
  bool bResult = true;

  // The verify statement and the probe select no row; they compile only against an existing table.
  if (Exec(szSqlVerifyTb, pszErrMsg)) return true;
  FreeErrMsg(pszErrMsg);

  char szSqlIsTableExist[128] = {0};
  if (Fits(VStr::sprintf_x(szSqlIsTableExist, sizeof(szSqlIsTableExist), "SELECT 1 FROM %s WHERE 1 = 2 ",
                           szTableName),
           szSqlIsTableExist, sizeof(szSqlIsTableExist)) &&
      Exec(szSqlIsTableExist, pszErrMsg)) {
    return true;  // present but lacking a verified column: used as it is
  }
  FreeErrMsg(pszErrMsg);

  if (!Exec(szSqlCreateTb, pszErrMsg)) {
    bResult = false;
    return bResult;
  }

  // Only a table created just now is seeded, so a dictionary is seeded at most once in its life.
  if (std::strcmp(szTableName, "logtype") == 0) {
    InitLogTypeTable(szTableName);
  } else if (std::strcmp(szTableName, "decrinfo") == 0) {
    InitDecrInfoTable(szTableName);
  } else if (std::strcmp(szTableName, "devtype") == 0) {
    InitDevTypeTable(szTableName);
  }
  return bResult;
}

bool ILogTableBase::CreateDictTables(sqlite3* pDB) {
  if (pDB == nullptr) return false;

  struct DictTable {
    const char* szName;
    const char* szVerify;
    const char* szCreate;
  };
  static const DictTable kTables[3] = {
      {"logtype", "SELECT nID, szLogType FROM %s WHERE 1 = 2;",
       "CREATE TABLE %s(nID BIGINT not null primary key, szLogType varchar(256)); "},
      {"decrinfo", "SELECT nID, szDecrInfo FROM %s WHERE 1 = 2;",
       "CREATE TABLE %s(nID BIGINT not null primary key, szDecrInfo varchar(256)); "},
      {"devtype", "SELECT nID, szDevType FROM %s WHERE 1 = 2;",
       "CREATE TABLE %s(nID BIGINT not null primary key, szDevType varchar(256)); "},
  };

  char szSqlVerifyTb[256];
  char szSqlCreateTb[500];
  char* szErrMsg = nullptr;
  for (int i = 0; i < 3; ++i) {
    VStr::strcpy_x(m_szDictTableName[i], sizeof(m_szDictTableName[i]), kTables[i].szName);
    std::memset(szSqlVerifyTb, 0, sizeof(szSqlVerifyTb));
    std::memset(szSqlCreateTb, 0, sizeof(szSqlCreateTb));
    // The dictionary names are fixed and short: these statements always fit.
    VStr::sprintf_x(szSqlVerifyTb, sizeof(szSqlVerifyTb), kTables[i].szVerify, m_szDictTableName[i]);
    VStr::sprintf_x(szSqlCreateTb, sizeof(szSqlCreateTb), kTables[i].szCreate, m_szDictTableName[i]);
    CheckAndCreateTable(szSqlCreateTb, szSqlVerifyTb, m_szDictTableName[i], &szErrMsg);
    FreeErrMsg(&szErrMsg);
  }
  return true;
}

void ILogTableBase::InitLogTypeTable(const char* szTableName) {
  char szTableCol[128] = {0};
  char* szErrMsg = nullptr;
  if (Fits(VStr::sprintf_x(szTableCol, sizeof(szTableCol), "INSERT INTO %s(nID,szLogType) " LOGDB_LOGTYPE_ROWS,
                           szTableName),
           szTableCol, sizeof(szTableCol))) {
    Exec(szTableCol, &szErrMsg);
  }
  FreeErrMsg(&szErrMsg);
}

void ILogTableBase::InitDecrInfoTable(const char* szTableName) {
  char szTableCol[1024] = {0};
  char* szErrMsg = nullptr;
  if (Fits(VStr::sprintf_x(szTableCol, sizeof(szTableCol), "INSERT INTO %s(nID,szDecrInfo) " LOGDB_DECRINFO_ROWS,
                           szTableName),
           szTableCol, sizeof(szTableCol))) {
    Exec(szTableCol, &szErrMsg);
  }
  FreeErrMsg(&szErrMsg);
}

void ILogTableBase::InitDevTypeTable(const char* szTableName) {
  char szTableCol[1024] = {0};
  char* szErrMsg = nullptr;
  if (Fits(VStr::sprintf_x(szTableCol, sizeof(szTableCol), "INSERT INTO %s(nID,szDevType) " LOGDB_DEVTYPE_ROWS,
                           szTableName),
           szTableCol, sizeof(szTableCol))) {
    Exec(szTableCol, &szErrMsg);
  }
  FreeErrMsg(&szErrMsg);
}

}  // namespace Movrel
