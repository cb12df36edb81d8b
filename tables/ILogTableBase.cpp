// Making tables ready: verify, probe, create, and seeding the dictionaries.
#include "tables/ILogTableBase.h"

#include <sqlite3.h>

#include <cstring>

#include "VStr.h"
#include "tables/CSqliteStmt.h"
#include "tables/LogSchema.h"

using vorn::VStr;

namespace Movrel {

namespace {

void FreeErrMsg(char** pszErrMsg) {
  if (*pszErrMsg != nullptr) {
    sqlite3_free(*pszErrMsg);
    *pszErrMsg = nullptr;
  }
}

// The dictionary of that name (compared whole and with regard to case), or null.
const LogTable* FindDictionary(const char* szTableName) {
  for (const LogTable* pDict : kDictTables) {
    if (std::strcmp(szTableName, pDict->szName) == 0) return pDict;
  }
  return nullptr;
}

const char kDictSavepoint[] = "SAVEPOINT logdb_dictionary";
const char kDictRelease[] = "RELEASE logdb_dictionary";
const char kDictRollback[] = "ROLLBACK TO logdb_dictionary; RELEASE logdb_dictionary";

}  // namespace

ILogTableBase::ILogTableBase() : m_pDB(nullptr), m_eLastFound(CSchemaGate::kNoObject) {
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

bool ILogTableBase::MakeTableReady(sqlite3* pDB, const char* szSuffix, const LogTable& table, char** pszErrMsg) {
  m_pDB = pDB;
  m_eLastFound = CSchemaGate::kNoObject;
  if (szSuffix != nullptr) {
    VStr::sprintf_x(m_szTableName, sizeof(m_szTableName), "%s%s", table.szName, szSuffix);
  } else {
    VStr::sprintf_x(m_szTableName, sizeof(m_szTableName), "%s", table.szName);
  }
  char szSqlVerifyTb[256] = {0};
  char szSqlCreateTb[500] = {0};
  if (!Fits(
          VStr::sprintf_x(szSqlVerifyTb, sizeof(szSqlVerifyTb), LogSchema::VerifyFormat(table).c_str(), m_szTableName),
          szSqlVerifyTb, sizeof(szSqlVerifyTb))) {
    SetCutError(pszErrMsg, sizeof(szSqlVerifyTb));  // a name too long for the statements
    return false;
  }
  if (!Fits(
          VStr::sprintf_x(szSqlCreateTb, sizeof(szSqlCreateTb), LogSchema::CreateFormat(table).c_str(), m_szTableName),
          szSqlCreateTb, sizeof(szSqlCreateTb))) {
    SetCutError(pszErrMsg, sizeof(szSqlCreateTb));
    return false;
  }
  return CheckAndCreateTable(szSqlCreateTb, szSqlVerifyTb, m_szTableName, pszErrMsg);
}

bool ILogTableBase::CheckAndCreateTable(const char* szSqlCreateTb, const char* szSqlVerifyTb, const char* szTableName,
                                        char** pszErrMsg) {
  // A view or a virtual table of that name is code the file's author chose: it is never compiled,
  // run or replaced, and the table is not ready. Only a plain table or none goes on; what a plain
  // table may hold is the schema gate's to judge (CTbClientLog).
  m_eLastFound = CSchemaGate::FindObject(m_pDB, szTableName);
  if (const char* szKind = CSchemaGate::ObjectKindText(m_eLastFound)) {
    if (pszErrMsg != nullptr && *pszErrMsg == nullptr) {
      *pszErrMsg = sqlite3_mprintf("%s is %s in this file; left unused", szTableName, szKind);
    }
    return false;
  }

  // The verify statement and the probe select no row; they compile only against an existing table.
  if (Exec(szSqlVerifyTb, pszErrMsg)) return true;
  FreeErrMsg(pszErrMsg);

  char szSqlIsTableExist[128] = {0};
  if (Fits(VStr::sprintf_x(szSqlIsTableExist, sizeof(szSqlIsTableExist), kTableProbeFormat, szTableName),
           szSqlIsTableExist, sizeof(szSqlIsTableExist)) &&
      Exec(szSqlIsTableExist, pszErrMsg)) {
    return true;  // present but lacking a verified column: used as it is
  }
  FreeErrMsg(pszErrMsg);

  const LogTable* pDict = FindDictionary(szTableName);
  if (pDict == nullptr) return Exec(szSqlCreateTb, pszErrMsg);

  // Only a table created just now is seeded, so a dictionary is seeded at most once in its life.
  // Creation and seeding commit together: a dictionary that exists was seeded.
  const bool bOwnTransaction = sqlite3_get_autocommit(m_pDB) != 0;
  if (!Exec(kDictSavepoint, pszErrMsg)) return false;
  if (Exec(szSqlCreateTb, pszErrMsg) && SeedDictionary(*pDict, szTableName, pszErrMsg) &&
      Exec(kDictRelease, pszErrMsg)) {
    return true;
  }
  char* szIgnored = nullptr;
  Exec(kDictRollback, &szIgnored);
  FreeErrMsg(&szIgnored);
  // A failed commit may leave the transaction open; one this call began does not outlive it.
  if (bOwnTransaction && sqlite3_get_autocommit(m_pDB) == 0) {
    Exec("ROLLBACK", &szIgnored);
    FreeErrMsg(&szIgnored);
  }
  return false;
}

bool ILogTableBase::CreateDictTables(sqlite3* pDB) {
  if (pDB == nullptr) return false;

  char szSqlVerifyTb[256];
  char szSqlCreateTb[500];
  char* szErrMsg = nullptr;
  for (int i = 0; i < 3; ++i) {
    const LogTable& dict = *kDictTables[i];
    VStr::sprintf_x(m_szDictTableName[i], sizeof(m_szDictTableName[i]), "%s", dict.szName);
    std::memset(szSqlVerifyTb, 0, sizeof(szSqlVerifyTb));
    std::memset(szSqlCreateTb, 0, sizeof(szSqlCreateTb));
    // The dictionary names are fixed and short: these statements always fit.
    VStr::sprintf_x(szSqlVerifyTb, sizeof(szSqlVerifyTb), LogSchema::VerifyFormat(dict).c_str(), m_szDictTableName[i]);
    VStr::sprintf_x(szSqlCreateTb, sizeof(szSqlCreateTb), LogSchema::CreateFormat(dict).c_str(), m_szDictTableName[i]);
    CheckAndCreateTable(szSqlCreateTb, szSqlVerifyTb, m_szDictTableName[i], &szErrMsg);
    FreeErrMsg(&szErrMsg);
  }
  return true;
}

void ILogTableBase::InitLogTypeTable(const char* szTableName) {
  char* szErrMsg = nullptr;
  SeedDictionary(kLogTypeTable, szTableName, &szErrMsg);
  FreeErrMsg(&szErrMsg);
}

void ILogTableBase::InitDecrInfoTable(const char* szTableName) {
  char* szErrMsg = nullptr;
  SeedDictionary(kDecrInfoTable, szTableName, &szErrMsg);
  FreeErrMsg(&szErrMsg);
}

void ILogTableBase::InitDevTypeTable(const char* szTableName) {
  char* szErrMsg = nullptr;
  SeedDictionary(kDevTypeTable, szTableName, &szErrMsg);
  FreeErrMsg(&szErrMsg);
}

// One statement carries every row, so a dictionary is stored whole or not at all; a statement that
// does not fit its buffer is not run.
bool ILogTableBase::SeedDictionary(const LogTable& dict, const char* szTableName, char** pszErrMsg) {
  char szTableCol[1024] = {0};
  const int nSize =
      dict.nSeedSize < static_cast<int>(sizeof(szTableCol)) ? dict.nSeedSize : static_cast<int>(sizeof(szTableCol));
  int nNeeded = VStr::sprintf_x(szTableCol, nSize, "INSERT INTO %s(nID, %s) ", szTableName, dict.pColumns[1].szName);
  for (int i = 0; i < dict.nRows && Fits(nNeeded, szTableCol, nSize); ++i) {
    nNeeded = VStr::sprintf_x(szTableCol, nSize, "%s%sSELECT %d, '%s'", szTableCol, i ? " UNION ALL " : "",
                              dict.pRows[i].nID, dict.pRows[i].szText);
  }
  if (!Fits(nNeeded, szTableCol, nSize)) {
    SetCutError(pszErrMsg, nSize);
    return false;
  }
  return Exec(szTableCol, pszErrMsg);
}

}  // namespace Movrel
