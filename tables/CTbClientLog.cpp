// Statements of the client log table: making it ready, insert, prune, listing and counting.
#include "tables/CTbClientLog.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "VPrintLog.h"
#include "VStr.h"
#include "tables/CSchemaGate.h"
#include "tables/CSqliteStmt.h"
#include "tables/ClientLogPrintLog.h"
#include "tables/LogSchema.h"

using vorn::VPrintLog;
using vorn::VStr;

namespace Movrel {

namespace {

const int kRecordColumns = kClientLogTable.nColumns;
const char kColumnsFormat[] = "SELECT * FROM %s WHERE 1 = 2";
const char kLargestIdFormat[] = "SELECT max(nID) FROM %s";

void LogSqlError(int nLine, const char* szFunction, const char* szError) {
  VPrintLog::instance()->Log(kClientLogPrintFile, nLine, szFunction, "", kClientLogPrintLevel, kClientLogPrintFormat,
                             szError);
}

// Binds the bytes of a fixed-width field up to its terminator, never more than width - 1.
int BindField(sqlite3_stmt* pStmt, int nIndex, const char* szField, size_t nWidth) {
  const void* pEnd = std::memchr(szField, '\0', nWidth - 1);
  const size_t nLen = pEnd ? static_cast<size_t>(static_cast<const char*>(pEnd) - szField) : nWidth - 1;
  return sqlite3_bind_text(pStmt, nIndex, szField, static_cast<int>(nLen), SQLITE_STATIC);
}

// The result column of each record column in pStmt, found by name; false when one is missing.
bool FindRecordColumns(sqlite3_stmt* pStmt, int* anIndex) {
  for (int i = 0; i < kRecordColumns; ++i) anIndex[i] = -1;
  const int nCount = sqlite3_column_count(pStmt);
  for (int n = 0; n < nCount; ++n) {
    const char* szName = sqlite3_column_name(pStmt, n);
    if (szName == nullptr) return false;  // no memory for the name
    const int i = LogSchema::FindColumn(kClientLogTable, szName);
    if (i >= 0 && anIndex[i] < 0) anIndex[i] = n;
  }
  for (int i = 0; i < kRecordColumns; ++i) {
    if (anIndex[i] < 0) return false;
  }
  return true;
}

// Reads the current row into *pInfo. false when its nID lies outside the record's 32-bit nID:
// read as 32 bits it would turn into another entry's id.
bool ReadRecord(sqlite3_stmt* p, const int* anIndex, ClientLogInfo* pInfo) {
  for (int i = 0; i < kRecordColumns; ++i) {
    const LogColumn& c = kClientLogColumns[i];
    const int n = anIndex[i];
    void* pField = LogSchema::Field(c, *pInfo);
    switch (c.eValue) {
      case ELogValue::kInt:
        if (i == 0) {
          const sqlite3_int64 nId = sqlite3_column_int64(p, n);
          if (nId < INT32_MIN || nId > INT32_MAX) return false;
          *static_cast<int32_t*>(pField) = static_cast<int32_t>(nId);
        } else {
          *static_cast<int32_t*>(pField) = sqlite3_column_int(p, n);
        }
        break;
      case ELogValue::kInt64:
        *static_cast<int64_t*>(pField) = sqlite3_column_int64(p, n);
        break;
      case ELogValue::kText:
        VStr::strcpy_x(static_cast<char*>(pField), c.nWidth, reinterpret_cast<const char*>(sqlite3_column_text(p, n)));
        break;
    }
  }
  return true;
}

// A name or text of the file, fit for a log line: control bytes become '?', and it is cut.
std::string Printable(const char* szText) {
  std::string s = szText != nullptr ? szText : "";
  if (s.size() > 64) s = s.substr(0, 64) + "...";
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return s;
}

// The first count of rows of szTable that a check of its ids selects, or -1 when it failed.
long long CountIds(sqlite3* pDB, const char* szFormat, const char* szTable) {
  char* szSql = sqlite3_mprintf(szFormat, szTable);
  CSqliteStmt stmt;
  long long nCount = -1;
  if (szSql != nullptr && stmt.Prepare(pDB, szSql) == SQLITE_OK && sqlite3_step(stmt.get()) == SQLITE_ROW) {
    nCount = sqlite3_column_int64(stmt.get(), 0);
  }
  sqlite3_free(szSql);
  return nCount;
}

// What verify finds among the ids: each kind of id the library never writes and the record cannot
// tell apart, with its number of rows. Reads the stored nID alone (the table has no generated
// column: the gate said its rows are readable).
void CheckIds(sqlite3* pDB, const char* szTable, std::vector<std::string>* pFound) {
  struct IdCheck {
    const char* szFormat;  // %w the table name
    const char* szWhat;
  };
  const IdCheck checks[] = {
      {"SELECT count(*) FROM main.\"%w\" WHERE nID IS NULL", "a NULL nID"},
      {"SELECT count(*) FROM main.\"%w\" WHERE typeof(nID) NOT IN ('integer', 'null')",
       "an nID that is not an integer (a fractional number, a text or a blob)"},
      {"SELECT count(*) FROM main.\"%w\" WHERE typeof(nID) = 'integer' AND nID < 0", "a negative nID"},
      {"SELECT count(*) FROM main.\"%w\" WHERE typeof(nID) = 'integer' AND nID > 2147483647",
       "an nID beyond the record's 32-bit nID (listing and count skip it)"},
      {"SELECT count(*) FROM (SELECT nID FROM main.\"%w\" WHERE nID IS NOT NULL GROUP BY nID HAVING count(*) > 1)",
       "an nID that another row has too"},
  };
  const std::string table = Printable(szTable);
  for (const IdCheck& c : checks) {
    const long long n = CountIds(pDB, c.szFormat, szTable);
    if (n < 0) {
      pFound->push_back(table + "'s ids could not be read: " + sqlite3_errmsg(pDB));
      return;
    } else if (n > 0) {
      pFound->push_back(table + " holds " + std::to_string(n) + (n == 1 ? " row" : " rows") + " with " + c.szWhat +
                        ", which the library never writes");
    }
  }
}

}  // namespace

CTbClientLog::CTbClientLog() : m_pRefusal(nullptr) { std::memset(m_szRefusal, 0, sizeof(m_szRefusal)); }
CTbClientLog::~CTbClientLog() = default;

void CTbClientLog::Refuse(const char* szReason) {
  const char* pNone = nullptr;
  m_pRefusal.compare_exchange_strong(pNone, szReason, std::memory_order_acq_rel);
}

bool CTbClientLog::CreateDBTable(sqlite3* pDB, const char* szSuffix) {
  if (pDB == nullptr) return false;
  // Nothing else runs on the table object while it is made ready.
  m_pRefusal.store(nullptr, std::memory_order_release);
  char* szErrMsg = nullptr;
  bool bResult = MakeTableReady(pDB, szSuffix, kClientLogTable, &szErrMsg);
  if (const char* szKind = CSchemaGate::ObjectKindText(m_eLastFound)) {
    VStr::sprintf_x(m_szRefusal, sizeof(m_szRefusal), "%s is %s in this file", m_szTableName, szKind);
    Refuse(m_szRefusal);
  } else if (bResult && m_eLastFound != CSchemaGate::kNoObject) {
    // A table that was there already passes the gate before anything is written, pruned or read.
    const SchemaVerdict verdict = CSchemaGate::Judge(m_pDB, m_szTableName, kClientLogTable);
    if (verdict.eKind == SchemaVerdict::kRefused || verdict.eKind == SchemaVerdict::kUnreadable) {
      VStr::strcpy_x(m_szRefusal, sizeof(m_szRefusal), verdict.Reason().c_str());
      Refuse(m_szRefusal);
      sqlite3_free(szErrMsg);
      szErrMsg = sqlite3_mprintf("%s; left unused", m_szRefusal);
      bResult = false;
    }
  }
  if (szErrMsg != nullptr) {
    LogSqlError(kClientLogLineCreate, "Movrel::CTbClientLog::CreateDBTable", szErrMsg);
    sqlite3_free(szErrMsg);
    szErrMsg = nullptr;
  }
  CreateDictTables(m_pDB);
  return bResult;
}

bool CTbClientLog::CheckStore(sqlite3* pDB, const char* szSuffix, std::vector<std::string>* pFindings) {
  std::vector<std::string> found;
  const char kUnused[] = ": the library leaves it unused, and writes, lists and counts no entry";
  char szTable[256] = {0};
  VStr::sprintf_x(szTable, sizeof(szTable), "%s%s", kClientLogTable.szName, szSuffix != nullptr ? szSuffix : "");
  const auto add = [&found](const std::string& finding) {
    if (std::find(found.begin(), found.end(), finding) == found.end()) found.push_back(finding);
  };
  if (pDB == nullptr) {
    found.push_back("no store is open");
  } else {
    const SchemaVerdict verdict = CSchemaGate::Judge(pDB, szTable, kClientLogTable);
    switch (verdict.eKind) {
      case SchemaVerdict::kUnreadable:
        add(verdict.Reason());
        break;
      case SchemaVerdict::kAbsent:
        add(Printable(szTable) + " is missing: the next open of the store creates it empty");
        break;
      case SchemaVerdict::kRefused:
        for (const std::string& refusal : verdict.refusals) add(refusal + kUnused);
        break;
      case SchemaVerdict::kAccepted:
        break;
    }
    if (!verdict.missing.empty()) {
      std::string missing;
      for (const std::string& column : verdict.missing) missing += (missing.empty() ? "" : ", ") + column;
      add(Printable(szTable) + " lacks the record's column(s) " + missing +
          ": its entries can be neither listed nor counted, and no entry can be written");
    }
    if (verdict.bRowsReadable && LogSchema::FindColumn(kClientLogTable, "nID") >= 0) {
      bool bHasId = true;
      for (const std::string& column : verdict.missing) bHasId = bHasId && column != "nID";
      if (bHasId) CheckIds(pDB, szTable, &found);
    }
    for (const LogTable* pDict : kDictTables) {
      const std::string what = std::string("dictionary ") + pDict->szName;
      const SchemaVerdict dict = CSchemaGate::Judge(pDB, pDict->szName, *pDict);
      if (dict.eKind == SchemaVerdict::kUnreadable) {
        add(what + " cannot be read: " + dict.Reason());
        continue;
      }
      if (dict.eKind == SchemaVerdict::kAbsent) {
        add(what + " is missing: the next open of the store creates and seeds it");
        continue;
      }
      for (const std::string& refusal : dict.refusals) add(what + ": " + refusal);
      if (!dict.bRowsReadable) continue;
      if (!dict.missing.empty()) {
        add(what + " lacks its columns " + LogSchema::ColumnList(*pDict));
        continue;
      }
      char szSql[256] = {0};
      VStr::sprintf_x(szSql, sizeof(szSql), "SELECT EXISTS (SELECT 1 FROM %s)", pDict->szName);
      CSqliteStmt rows;
      if (rows.Prepare(pDB, szSql) != SQLITE_OK || sqlite3_step(rows.get()) != SQLITE_ROW) {
        add(what + " cannot be read: " + sqlite3_errmsg(pDB));
      } else if (sqlite3_column_int(rows.get(), 0) == 0) {
        add(what + " is empty: its codes have no texts, and the library never seeds a dictionary that exists");
      }
    }
  }
  if (pFindings != nullptr) pFindings->insert(pFindings->end(), found.begin(), found.end());
  return found.empty();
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
  LogSqlError(kClientLogLineInsert, "Movrel::CTbClientLog::AddClientLogInfo", szText);
}

int CTbClientLog::InsertRefused(const char* szText, bool bLogFailure, char* szError, int nErrorSize) {
  if (bLogFailure) LogInsertFailure(szText);
  if (szError != nullptr) VStr::strcpy_x(szError, nErrorSize, szText);
  return -2;
}

int CTbClientLog::CheckInsertAllowed(bool bLogFailure, char* szError, int nErrorSize) const {
  const char* szRefusal = GetRefusal();
  if (szRefusal == nullptr) return 0;
  char szText[640] = {0};
  VStr::sprintf_x(szText, sizeof(szText), "%s; entry not written", szRefusal);
  return InsertRefused(szText, bLogFailure, szError, nErrorSize);
}

bool CTbClientLog::LargestId(long long* pLargest, int* pType) const {
  char szSql[320] = {0};
  if (!Fits(VStr::sprintf_x(szSql, sizeof(szSql), kLargestIdFormat, m_szTableName), szSql, sizeof(szSql))) {
    return false;
  }
  CSqliteStmt stmt;
  if (stmt.Prepare(m_pDB, szSql) != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
  *pType = sqlite3_column_type(stmt.get(), 0);
  *pLargest = sqlite3_column_int64(stmt.get(), 0);
  return true;
}

bool CTbClientLog::NoIdLeft() const {
  long long nLargest = 0;
  int nType = SQLITE_NULL;
  if (!LargestId(&nLargest, &nType)) return false;
  if (nType == SQLITE_INTEGER) return nLargest >= INT32_MAX || nLargest < static_cast<long long>(INT32_MIN) - 1;
  return nType != SQLITE_NULL;
}

int CTbClientLog::InsertChangedNothing(bool bNoIdLeft, bool bLogFailure, char* szError, int nErrorSize) const {
  // The largest id is read again only to say why; the insert itself decided.
  char szText[640] = {0};
  long long nLargest = 0;
  int nType = SQLITE_NULL;
  if (!LargestId(&nLargest, &nType)) nType = SQLITE_NULL;
  if (bNoIdLeft && nType == SQLITE_INTEGER) {
    VStr::sprintf_x(szText, sizeof(szText),
                    "%s's largest nID is %lld, which leaves no room for the next id in the record's 32-bit nID; "
                    "entry not written",
                    m_szTableName, nLargest);
  } else if (bNoIdLeft) {
    VStr::sprintf_x(szText, sizeof(szText),
                    "%s's largest nID is not an integer: no next id follows from it; entry not written", m_szTableName);
  } else {
    VStr::sprintf_x(szText, sizeof(szText), "the insert into %s changed no row; entry not written", m_szTableName);
  }
  return InsertRefused(szText, bLogFailure, szError, nErrorSize);
}

bool CTbClientLog::ComposeInsert(char* szSql, int nSize, bool bLogFailure, char* szError, int nErrorSize) const {
  const int nNeeded = VStr::sprintf_x(szSql, nSize, LogSchema::ClientLogInsertFormat(), m_szTableName, m_szTableName);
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
  // Parameter i is column i: nID is computed inside the statement.
  int rc = SQLITE_OK;
  for (int i = 1; i < kRecordColumns && rc == SQLITE_OK; ++i) {
    const LogColumn& c = kClientLogColumns[i];
    const void* pField = LogSchema::Field(c, r);
    switch (c.eValue) {
      case ELogValue::kInt:
        rc = sqlite3_bind_int(p, i, *static_cast<const int32_t*>(pField));
        break;
      case ELogValue::kInt64:
        rc = sqlite3_bind_int64(p, i, *static_cast<const int64_t*>(pField));
        break;
      case ELogValue::kText:
        rc = BindField(p, i, static_cast<const char*>(pField), static_cast<size_t>(c.nWidth));
        break;
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(p);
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

int CTbClientLog::InsertResult(int rc, bool bLogFailure, char* szError, int nErrorSize) const {
  // Completion alone is no proof: the entry is written when exactly one row changed.
  if (rc == SQLITE_DONE) {
    return sqlite3_changes(m_pDB) == 1 ? 0 : InsertChangedNothing(false, bLogFailure, szError, nErrorSize);
  }
  if ((rc & 0xff) != SQLITE_ERROR) return InsertFailed(rc, bLogFailure, szError, nErrorSize);
  // The id's expression fails the statement when no id is left: say so rather than SQLite's text,
  // which is kept before the largest id is read.
  const std::string sqliteText = sqlite3_errmsg(m_pDB);
  if (NoIdLeft()) return InsertChangedNothing(true, bLogFailure, szError, nErrorSize);
  return InsertRefused(sqliteText.c_str(), bLogFailure, szError, nErrorSize);
}

int CTbClientLog::TryAddClientLogInfo(const ClientLogInfo* pInfo, bool bLogFailure, char* szError, int nErrorSize) {
  if (szError != nullptr && nErrorSize > 0) szError[0] = '\0';
  if (pInfo == nullptr) return -1;

  char szSqlAddClientLog[1024] = {0};
  if (!ComposeInsert(szSqlAddClientLog, sizeof(szSqlAddClientLog), bLogFailure, szError, nErrorSize)) return -2;

  // The connection's mutex spans the statement so that the error text and the count of changed rows
  // read below are this statement's, not ones left by another thread's call.
  CSqliteDbLock lock(m_pDB);
  const int nAllowed = CheckInsertAllowed(bLogFailure, szError, nErrorSize);
  if (nAllowed != 0) return nAllowed;
  CSqliteStmt stmt;
  int rc = stmt.Prepare(m_pDB, szSqlAddClientLog);
  if (rc == SQLITE_OK) rc = BindAndStep(stmt.get(), *pInfo);
  return InsertResult(rc, bLogFailure, szError, nErrorSize);
}

CTbClientLog::CPreparedInsert::~CPreparedInsert() { sqlite3_finalize(m_pStmt); }

int CTbClientLog::CPreparedInsert::Add(const ClientLogInfo* pInfo) {
  const int nResult = TryAdd(pInfo, true, nullptr, 0);
  return nResult == INSERT_BUSY ? -2 : nResult;
}

int CTbClientLog::CPreparedInsert::TryAdd(const ClientLogInfo* pInfo, bool bLogFailure, char* szError, int nErrorSize) {
  if (szError != nullptr && nErrorSize > 0) szError[0] = '\0';
  if (pInfo == nullptr) return -1;
  CSqliteDbLock lock(m_pDB);
  const int nAllowed = m_pTable->CheckInsertAllowed(bLogFailure, szError, nErrorSize);
  if (nAllowed != 0) return nAllowed;
  int rc = SQLITE_OK;
  if (m_pStmt == nullptr) {
    char szSqlAddClientLog[1024] = {0};
    if (!m_pTable->ComposeInsert(szSqlAddClientLog, sizeof(szSqlAddClientLog), bLogFailure, szError, nErrorSize)) {
      return -2;
    }
    rc = sqlite3_prepare_v2(m_pDB, szSqlAddClientLog, -1, &m_pStmt, nullptr);  // null again on failure
  }
  if (rc == SQLITE_OK) rc = BindAndStep(m_pStmt, *pInfo);
  // The text of a failure and the count of changed rows are read before the reset.
  const int nResult = m_pTable->InsertResult(rc, bLogFailure, szError, nErrorSize);
  if (m_pStmt != nullptr) sqlite3_reset(m_pStmt);
  return nResult;
}

int CTbClientLog::DeleteClientLogInfo(int64_t nTime) {
  if (nTime <= 0) return -1;

  char szSqlExcute[256] = {0};
  char* szErrMsg = nullptr;
  int nResult = 0;
  if (const char* szRefusal = GetRefusal()) {
    szErrMsg = sqlite3_mprintf("%s; nothing deleted", szRefusal);
    nResult = -2;
  } else if (!Fits(VStr::sprintf_x(szSqlExcute, sizeof(szSqlExcute), kClientLogDeleteFormat, m_szTableName,
                                   static_cast<long long>(nTime)),
                   szSqlExcute, sizeof(szSqlExcute))) {
    // A cut delete could lose its condition and remove rows it must keep: it never runs.
    SetCutError(&szErrMsg, sizeof(szSqlExcute));
    nResult = -2;
  } else if (sqlite3_exec(m_pDB, szSqlExcute, nullptr, nullptr, &szErrMsg) != SQLITE_OK) {
    nResult = -2;
  }
  if (szErrMsg != nullptr) {
    LogSqlError(kClientLogLineDelete, "Movrel::CTbClientLog::DeleteClientLogInfo", szErrMsg);
    sqlite3_free(szErrMsg);
    szErrMsg = nullptr;
  }
  return nResult;
}

const LogCodeMap* CTbClientLog::EveryCode() {
  static const LogCodeMap kEveryCode;
  return &kEveryCode;
}

bool CTbClientLog::BuildSelect(bool bCount, int64_t nStart, int64_t nEnd, const char* szKeyword,
                               const LogCodeMap* pCodes, int nOffset, int nPageSize, char* szSqlQuery,
                               int nQuerySize) const {
  char szSqlType[200] = {0};
  // The parenthesised list of the codes; false when there is none or it does not fit.
  const auto writeCodeList = [&szSqlType](const LogCodeMap& codes) {
    bool bFirst = true;
    for (const auto& code : codes) {
      const int nNeeded = bFirst ? VStr::sprintf_x(szSqlType, sizeof(szSqlType), "(%d", code.second)
                                 : VStr::sprintf_x(szSqlType, sizeof(szSqlType), "%s,%d", szSqlType, code.second);
      if (!Fits(nNeeded, szSqlType, sizeof(szSqlType))) return false;
      bFirst = false;
    }
    return Fits(VStr::sprintf_x(szSqlType, sizeof(szSqlType), "%s)", szSqlType), szSqlType, sizeof(szSqlType));
  };
  if (pCodes == EveryCode()) {
    // "nDecrInfo IN (nDecrInfo)" holds for each row that has a code.
    VStr::strcpy_x(szSqlType, sizeof(szSqlType), "(nDecrInfo)");
  } else if (pCodes == nullptr || pCodes->empty() || !writeCodeList(*pCodes)) {
    // An empty code map selects nothing: "IN ()" is no statement.
    return false;
  }

  // The conditions after the code list: the ids' range when the table holds ids the record cannot,
  // then the keyword's.
  char szSqlKeyword[1000] = {0};
  if (szKeyword != nullptr) {
    if (!Fits(VStr::sprintf_x(szSqlKeyword, sizeof(szSqlKeyword), kClientLogKeywordFormat, m_szTableName), szSqlKeyword,
              sizeof(szSqlKeyword))) {
      return false;
    }
  }
  char szSqlAfterCodes[1100] = {0};
  if (!Fits(VStr::sprintf_x(szSqlAfterCodes, sizeof(szSqlAfterCodes), "%s%s",
                            IdsInRange() ? "" : kClientLogIdRoomCondition, szSqlKeyword),
            szSqlAfterCodes, sizeof(szSqlAfterCodes))) {
    return false;
  }

  const long long nFrom = static_cast<long long>(nStart);
  const long long nTo = static_cast<long long>(nEnd);
  int nNeeded;
  if (bCount) {
    nNeeded = VStr::sprintf_x(szSqlQuery, nQuerySize, kClientLogCountFormat, m_szTableName, nFrom, nTo, szSqlType,
                              szSqlAfterCodes);
  } else if (nPageSize == 0) {
    nNeeded = VStr::sprintf_x(szSqlQuery, nQuerySize, kClientLogListFormat, m_szTableName, nFrom, nTo, szSqlType,
                              szSqlAfterCodes);
  } else {
    nNeeded = VStr::sprintf_x(szSqlQuery, nQuerySize, kClientLogPageFormat, m_szTableName, nFrom, nTo, szSqlType,
                              szSqlAfterCodes, nOffset, nPageSize);
  }
  return Fits(nNeeded, szSqlQuery, nQuerySize);
}

bool CTbClientLog::IdsInRange() const {
  char szSql[640] = {0};
  if (!Fits(VStr::sprintf_x(szSql, sizeof(szSql), kClientLogIdRangeFormat, m_szTableName, m_szTableName), szSql,
            sizeof(szSql))) {
    return false;
  }
  CSqliteStmt stmt;
  if (stmt.Prepare(m_pDB, szSql) != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
  // Texts and blobs sort above every number, so a largest id that is an integer in range means
  // every id is a number no larger; reals are compared as they are.
  for (int i = 0; i < 2; ++i) {
    const int nType = sqlite3_column_type(stmt.get(), i);
    if (nType == SQLITE_NULL) continue;
    if (nType != SQLITE_INTEGER && nType != SQLITE_FLOAT) return false;
    const double d = sqlite3_column_double(stmt.get(), i);
    if (d < static_cast<double>(INT32_MIN) || d > static_cast<double>(INT32_MAX)) return false;
  }
  return true;
}

bool CTbClientLog::HasRecordColumns() const {
  char szSql[320] = {0};
  if (!Fits(VStr::sprintf_x(szSql, sizeof(szSql), kColumnsFormat, m_szTableName), szSql, sizeof(szSql))) {
    return false;
  }
  CSqliteStmt stmt;
  int anIndex[kRecordColumns];
  return stmt.Prepare(m_pDB, szSql) == SQLITE_OK && FindRecordColumns(stmt.get(), anIndex);
}

int CTbClientLog::QueryClientLogInfo(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                     int nOffset, int nPageSize, ClientLogResultMap* pResults) {
  if (pResults == nullptr || GetRefusal() != nullptr) return 0;
  char szSqlQuery[1500] = {0};
  if (!BuildSelect(false, nStart, nEnd, szKeyword, pCodes, nOffset, nPageSize, szSqlQuery, sizeof(szSqlQuery))) {
    return 0;
  }

  CSqliteStmt stmt;
  if (stmt.Prepare(m_pDB, szSqlQuery) != SQLITE_OK) return 0;
  sqlite3_stmt* p = stmt.get();
  // Each field comes from the column of its name; a table lacking one lists nothing, as its count
  // counts nothing.
  int anIndex[kRecordColumns];
  if (!FindRecordColumns(p, anIndex)) return 0;
  if (szKeyword != nullptr && sqlite3_bind_text(p, 1, szKeyword, -1, SQLITE_STATIC) != SQLITE_OK) return 0;

  // New rows never take a key the map holds already: they start past both its size and its last key.
  long long nKey = static_cast<long long>(pResults->size());
  if (!pResults->empty() && static_cast<long long>(pResults->rbegin()->first) + 1 > nKey) {
    nKey = static_cast<long long>(pResults->rbegin()->first) + 1;
  }

  while (nKey <= INT_MAX && sqlite3_step(p) == SQLITE_ROW) {
    std::unique_ptr<ClientLogInfo> pInfo(new ClientLogInfo);
    // The statement selects only ids the record holds; a row read otherwise is skipped, as the
    // count skips it.
    if (!ReadRecord(p, anIndex, pInfo.get())) continue;
    pResults->emplace_hint(pResults->end(), static_cast<int>(nKey), pInfo.get());
    pInfo.release();  // the map holds it now; the caller owns it
    ++nKey;
  }
  return 0;
}

int CTbClientLog::GetClientLogInfoCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                                        int* pCount) {
  if (pCount == nullptr || GetRefusal() != nullptr) return 0;
  if (pCodes != nullptr && pCodes != EveryCode() && pCodes->empty()) {
    *pCount = 0;  // no code selects no row
    return 0;
  }
  char szSqlQuery[1500] = {0};
  if (!BuildSelect(true, nStart, nEnd, szKeyword, pCodes, 0, 0, szSqlQuery, sizeof(szSqlQuery))) return 0;
  // Counts only what the listing can list.
  if (!HasRecordColumns()) return 0;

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
