// Statements of the client log table.
#include "CTbClientLog.h"

#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <memory>

#include "CSqliteStmt.h"
#include "VPrintLog.h"
#include "VStr.h"

using vorn::VPrintLog;
using vorn::VStr;

namespace Movrel {

namespace {

const char kLogFile[] = "TbClientLog";
const char kLogFormat[] = "sqlite3_exec ERROR error msg = %s";
const int kLogLevel = 6;
const int kLineCreate = 74;
const int kLineInsert = 124;
const int kLineDelete = 156;

void LogSqlError(int nLine, const char* szFunction, const char* szError) {
  VPrintLog::instance()->Log(kLogFile, nLine, szFunction, "", kLogLevel, kLogFormat, szError);
}

// Binds the bytes of a fixed-width field up to its terminator, never more than width - 1.
int BindField(sqlite3_stmt* pStmt, int nIndex, const char* szField, size_t nWidth) {
  const void* pEnd = std::memchr(szField, '\0', nWidth - 1);
  const size_t nLen = pEnd ? static_cast<size_t>(static_cast<const char*>(pEnd) - szField) : nWidth - 1;
  return sqlite3_bind_text(pStmt, nIndex, szField, static_cast<int>(nLen), SQLITE_STATIC);
}

#define LOGDB_BIND_FIELD(stmt, index, record, field) BindField(stmt, index, (record).field, sizeof((record).field))

// The columns a listing reads, by position, into the record's fields.
const char* const kListedColumns[] = {"nID",       "szUserName", "nOperTime", "nLogType", "szLogType",
                                      "nDecrInfo", "szDecrInfo", "szDevID",   "szDevName", "nDevType",
                                      "szDevType", "szChnlID",   "szChnlName", "szNote"};

// True when the listing's columns are the table's fourteen, in the record's order. A table with a
// column missing, added or moved would put one field's value into another.
bool ListsRecordColumns(sqlite3_stmt* pStmt) {
  const int nColumns = static_cast<int>(sizeof(kListedColumns) / sizeof(kListedColumns[0]));
  if (sqlite3_column_count(pStmt) != nColumns) return false;
  for (int i = 0; i < nColumns; ++i) {
    const char* szName = sqlite3_column_name(pStmt, i);
    if (szName == nullptr || sqlite3_stricmp(szName, kListedColumns[i]) != 0) return false;
  }
  return true;
}

}  // namespace

CTbClientLog::CTbClientLog() = default;
CTbClientLog::~CTbClientLog() = default;

bool CTbClientLog::CreateDBTable(sqlite3* pDB, const char* szSuffix) {
  if (pDB == nullptr) return false;
  char* szErrMsg = nullptr;
  const bool bResult = MakeTableReady(
      pDB, szSuffix, "ClientLog",
      "SELECT nID, szUserName, nOperTime, nLogType, nDecrInfo, szDevID, szDevName,nDevType, szChnlID, szChnlName, "
      "szNote FROM %s WHERE 1 = 2;",
      "CREATE TABLE %s(nID BIGINT not null primary key, szUserName varchar(64), nOperTime BIGINT, nLogType INT, "
      "szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID varchar(32), szDevName varchar(256), "
      "nDevType INT, szDevType varchar(64),szChnlID varchar(32), szChnlName varchar(256), szNote varchar(256)); ",
      &szErrMsg);
  if (szErrMsg != nullptr) {
    LogSqlError(kLineCreate, "Movrel::CTbClientLog::CreateDBTable", szErrMsg);
    sqlite3_free(szErrMsg);
    szErrMsg = nullptr;
  }
  CreateDictTables(m_pDB);
  return bResult;
}

int CTbClientLog::AddClientLogInfo(const ClientLogInfo* pInfo) {
  const int nResult = TryAddClientLogInfo(pInfo, true, nullptr, 0);
  return nResult == INSERT_BUSY ? -2 : nResult;
}

bool CTbClientLog::IsBusyResult(int nSqliteResult) {
  const int nPrimary = nSqliteResult & 0xff;
  return nPrimary == SQLITE_BUSY || nPrimary == SQLITE_LOCKED;
}

void CTbClientLog::LogInsertFailure(const char* szText) {
  LogSqlError(kLineInsert, "Movrel::CTbClientLog::AddClientLogInfo", szText);
}

bool CTbClientLog::ComposeInsert(char* szSql, int nSize, bool bLogFailure, char* szError, int nErrorSize) const {
  const int nNeeded =
      VStr::sprintf_x(szSql, nSize,
                      "INSERT INTO %s(nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, "
                      "szDevName, nDevType, szDevType, szChnlID, szChnlName, szNote) "
                      "VALUES((SELECT IFNULL(MAX(nID), 0) + 1 FROM %s), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      m_szTableName, m_szTableName);
  if (Fits(nNeeded, szSql, nSize)) return true;
  char* szCut = sqlite3_mprintf("statement longer than its %d-byte buffer, not run", nSize);
  if (szCut != nullptr) {
    if (bLogFailure) LogInsertFailure(szCut);
    if (szError != nullptr) VStr::strcpy_x(szError, nErrorSize, szCut);
  }
  sqlite3_free(szCut);
  return false;
}

int CTbClientLog::BindAndStep(sqlite3_stmt* p, const ClientLogInfo& r) {
  int rc;
  if ((rc = LOGDB_BIND_FIELD(p, 1, r, szUserName)) == SQLITE_OK &&
      (rc = sqlite3_bind_int64(p, 2, r.nOperTime)) == SQLITE_OK &&
      (rc = sqlite3_bind_int(p, 3, r.nLogType)) == SQLITE_OK &&
      (rc = LOGDB_BIND_FIELD(p, 4, r, szLogType)) == SQLITE_OK &&
      (rc = sqlite3_bind_int(p, 5, r.nDecrInfo)) == SQLITE_OK &&
      (rc = LOGDB_BIND_FIELD(p, 6, r, szDecrInfo)) == SQLITE_OK &&
      (rc = LOGDB_BIND_FIELD(p, 7, r, szDevID)) == SQLITE_OK &&
      (rc = LOGDB_BIND_FIELD(p, 8, r, szDevName)) == SQLITE_OK &&
      (rc = sqlite3_bind_int(p, 9, r.nDevType)) == SQLITE_OK &&
      (rc = LOGDB_BIND_FIELD(p, 10, r, szDevType)) == SQLITE_OK &&
      (rc = LOGDB_BIND_FIELD(p, 11, r, szChnlID)) == SQLITE_OK &&
      (rc = LOGDB_BIND_FIELD(p, 12, r, szChnlName)) == SQLITE_OK &&
      (rc = LOGDB_BIND_FIELD(p, 13, r, szNote)) == SQLITE_OK) {
    rc = sqlite3_step(p);
  }
  return rc;
}

int CTbClientLog::InsertFailed(int rc, bool bLogFailure, char* szError, int nErrorSize) const {
  // SQLite has no text for a failure to allocate one; then nothing is logged.
  if (rc != SQLITE_NOMEM) {
    const char* szText = sqlite3_errmsg(m_pDB);
    if (bLogFailure) LogInsertFailure(szText);
    if (szError != nullptr) VStr::strcpy_x(szError, nErrorSize, szText);
  }
  return IsBusyResult(rc) ? static_cast<int>(INSERT_BUSY) : -2;
}

int CTbClientLog::TryAddClientLogInfo(const ClientLogInfo* pInfo, bool bLogFailure, char* szError, int nErrorSize) {
  if (szError != nullptr && nErrorSize > 0) szError[0] = '\0';
  if (pInfo == nullptr) return -1;

  char szSqlAddClientLog[1024] = {0};
  if (!ComposeInsert(szSqlAddClientLog, sizeof(szSqlAddClientLog), bLogFailure, szError, nErrorSize)) return -2;

  // The connection's mutex spans the statement so that the error text read below is this
  // statement's, not one left by another thread's call.
  CSqliteDbLock lock(m_pDB);
  CSqliteStmt stmt;
  int rc = stmt.Prepare(m_pDB, szSqlAddClientLog);
  if (rc == SQLITE_OK && (rc = BindAndStep(stmt.get(), *pInfo)) == SQLITE_DONE) return 0;
  return InsertFailed(rc, bLogFailure, szError, nErrorSize);
}

CTbClientLog::CPreparedInsert::~CPreparedInsert() { sqlite3_finalize(m_pStmt); }

int CTbClientLog::CPreparedInsert::Add(const ClientLogInfo* pInfo) {
  if (pInfo == nullptr) return -1;
  sqlite3* pDB = m_pTable->m_pDB;
  CSqliteDbLock lock(pDB);
  int rc = SQLITE_OK;
  if (m_pStmt == nullptr) {
    char szSqlAddClientLog[1024] = {0};
    if (!m_pTable->ComposeInsert(szSqlAddClientLog, sizeof(szSqlAddClientLog), true, nullptr, 0)) return -2;
    rc = sqlite3_prepare_v2(pDB, szSqlAddClientLog, -1, &m_pStmt, nullptr);  // null again on failure
  }
  if (rc == SQLITE_OK) rc = BindAndStep(m_pStmt, *pInfo);
  // The text of a failure is read before the reset, which would leave a text of its own.
  const int nResult = rc == SQLITE_DONE ? 0 : m_pTable->InsertFailed(rc, true, nullptr, 0);
  if (m_pStmt != nullptr) sqlite3_reset(m_pStmt);
  return nResult == INSERT_BUSY ? -2 : nResult;
}

int CTbClientLog::DeleteClientLogInfo(int64_t nTime) {
  if (nTime <= 0) return -1;

  char szSqlExcute[256] = {0};
  char* szErrMsg = nullptr;
  int nResult = 0;
  if (!Fits(VStr::sprintf_x(szSqlExcute, sizeof(szSqlExcute), "DELETE FROM %s WHERE nOperTime <= %lld",
                            m_szTableName, static_cast<long long>(nTime)),
            szSqlExcute, sizeof(szSqlExcute))) {
    // A cut delete could lose its condition and remove rows it must keep: it never runs.
    SetCutError(&szErrMsg, sizeof(szSqlExcute));
    nResult = -2;
  } else if (sqlite3_exec(m_pDB, szSqlExcute, nullptr, nullptr, &szErrMsg) != SQLITE_OK) {
    nResult = -2;
  }
  if (szErrMsg != nullptr) {
    LogSqlError(kLineDelete, "Movrel::CTbClientLog::DeleteClientLogInfo", szErrMsg);
    sqlite3_free(szErrMsg);
    szErrMsg = nullptr;
  }
  return nResult;
}

bool CTbClientLog::BuildSelect(bool bCount, int64_t nStart, int64_t nEnd, const char* szKeyword,
                               const LogCodeMap* pCodes, int nOffset, int nPageSize, char* szSqlQuery,
                               int nQuerySize) const {
  // An empty code map selects nothing: "IN ()" is no statement.
  if (pCodes == nullptr || pCodes->empty()) return false;

  char szSqlType[200] = {0};
  bool bFirst = true;
  for (const auto& code : *pCodes) {
    const int nNeeded = bFirst ? VStr::sprintf_x(szSqlType, sizeof(szSqlType), "(%d", code.second)
                               : VStr::sprintf_x(szSqlType, sizeof(szSqlType), "%s,%d", szSqlType, code.second);
    if (!Fits(nNeeded, szSqlType, sizeof(szSqlType))) return false;
    bFirst = false;
  }
  if (!Fits(VStr::sprintf_x(szSqlType, sizeof(szSqlType), "%s)", szSqlType), szSqlType, sizeof(szSqlType))) {
    return false;
  }

  char szSqlKeyword[1000] = {0};
  if (szKeyword != nullptr) {
    // The keyword is the statement's one parameter; the pattern is built around it in SQL.
    if (!Fits(VStr::sprintf_x(szSqlKeyword, sizeof(szSqlKeyword),
                              " AND nID IN (SELECT nID FROM %s WHERE (szUserName || ',' || szDecrInfo || ',' || "
                              "szDevName || ',' || szChnlName || ',' || szNote) LIKE '%%' || ? || '%%')",
                              m_szTableName),
              szSqlKeyword, sizeof(szSqlKeyword))) {
      return false;
    }
  }

  const long long nFrom = static_cast<long long>(nStart);
  const long long nTo = static_cast<long long>(nEnd);
  int nNeeded;
  if (bCount) {
    nNeeded = VStr::sprintf_x(szSqlQuery, nQuerySize,
                              "SELECT count(*) FROM %s WHERE nOperTime >= %lld AND nOperTime <= %lld AND nDecrInfo IN %s%s",
                              m_szTableName, nFrom, nTo, szSqlType, szSqlKeyword);
  } else if (nPageSize == 0) {
    nNeeded = VStr::sprintf_x(szSqlQuery, nQuerySize,
                              "SELECT * FROM %s WHERE nOperTime >= %lld AND nOperTime <= %lld AND nDecrInfo IN %s%s",
                              m_szTableName, nFrom, nTo, szSqlType, szSqlKeyword);
  } else {
    nNeeded = VStr::sprintf_x(
        szSqlQuery, nQuerySize,
        "SELECT * FROM %s WHERE nOperTime >= %lld AND nOperTime <= %lld AND nDecrInfo IN %s%s limit %d,%d",
        m_szTableName, nFrom, nTo, szSqlType, szSqlKeyword, nOffset, nPageSize);
  }
  return Fits(nNeeded, szSqlQuery, nQuerySize);
}

int CTbClientLog::QueryClientLogInfo(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                     int nOffset, int nPageSize, ClientLogResultMap* pResults) {
  if (pResults == nullptr) return 0;
  char szSqlQuery[1500] = {0};
  if (!BuildSelect(false, nStart, nEnd, szKeyword, pCodes, nOffset, nPageSize, szSqlQuery, sizeof(szSqlQuery))) {
    return 0;
  }

  CSqliteStmt stmt;
  if (stmt.Prepare(m_pDB, szSqlQuery) != SQLITE_OK) return 0;
  sqlite3_stmt* p = stmt.get();
  // A table of another shape lists nothing, like a statement that cannot run.
  if (!ListsRecordColumns(p)) return 0;
  if (szKeyword != nullptr && sqlite3_bind_text(p, 1, szKeyword, -1, SQLITE_STATIC) != SQLITE_OK) return 0;

  // New rows never take a key the map holds already: they start past both its size and its last key.
  long long nKey = static_cast<long long>(pResults->size());
  if (!pResults->empty() && static_cast<long long>(pResults->rbegin()->first) + 1 > nKey) {
    nKey = static_cast<long long>(pResults->rbegin()->first) + 1;
  }

  while (nKey <= INT_MAX && sqlite3_step(p) == SQLITE_ROW) {
    std::unique_ptr<ClientLogInfo> pInfo(new ClientLogInfo);
    pInfo->nID = sqlite3_column_int(p, 0);
    VStr::strcpy_x(pInfo->szUserName, sizeof(pInfo->szUserName), reinterpret_cast<const char*>(sqlite3_column_text(p, 1)));
    pInfo->nOperTime = sqlite3_column_int64(p, 2);
    pInfo->nLogType = sqlite3_column_int(p, 3);
    VStr::strcpy_x(pInfo->szLogType, sizeof(pInfo->szLogType), reinterpret_cast<const char*>(sqlite3_column_text(p, 4)));
    pInfo->nDecrInfo = sqlite3_column_int(p, 5);
    VStr::strcpy_x(pInfo->szDecrInfo, sizeof(pInfo->szDecrInfo), reinterpret_cast<const char*>(sqlite3_column_text(p, 6)));
    VStr::strcpy_x(pInfo->szDevID, sizeof(pInfo->szDevID), reinterpret_cast<const char*>(sqlite3_column_text(p, 7)));
    VStr::strcpy_x(pInfo->szDevName, sizeof(pInfo->szDevName), reinterpret_cast<const char*>(sqlite3_column_text(p, 8)));
    pInfo->nDevType = sqlite3_column_int(p, 9);
    VStr::strcpy_x(pInfo->szDevType, sizeof(pInfo->szDevType), reinterpret_cast<const char*>(sqlite3_column_text(p, 10)));
    VStr::strcpy_x(pInfo->szChnlID, sizeof(pInfo->szChnlID), reinterpret_cast<const char*>(sqlite3_column_text(p, 11)));
    VStr::strcpy_x(pInfo->szChnlName, sizeof(pInfo->szChnlName), reinterpret_cast<const char*>(sqlite3_column_text(p, 12)));
    VStr::strcpy_x(pInfo->szNote, sizeof(pInfo->szNote), reinterpret_cast<const char*>(sqlite3_column_text(p, 13)));
    pResults->emplace_hint(pResults->end(), static_cast<int>(nKey), pInfo.get());
    pInfo.release();  // the map holds it now; the caller owns it
    ++nKey;
  }
  return 0;
}

int CTbClientLog::GetClientLogInfoCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                        int* pCount) {
  if (pCount == nullptr) return 0;
  if (pCodes != nullptr && pCodes->empty()) {
    *pCount = 0;  // no code selects no row
    return 0;
  }
  char szSqlQuery[1500] = {0};
  if (!BuildSelect(true, nStart, nEnd, szKeyword, pCodes, 0, 0, szSqlQuery, sizeof(szSqlQuery))) return 0;

  CSqliteStmt stmt;
  if (stmt.Prepare(m_pDB, szSqlQuery) != SQLITE_OK) return 0;
  sqlite3_stmt* p = stmt.get();
  if (szKeyword != nullptr && sqlite3_bind_text(p, 1, szKeyword, -1, SQLITE_STATIC) != SQLITE_OK) return 0;
  if (sqlite3_step(p) == SQLITE_ROW) {
    *pCount = sqlite3_column_int(p, 0);
  }
  return 0;
}

}  // namespace Movrel
