// The client log table: making it ready, insert, prune, listing and counting.
#ifndef LOGDB_CTBCLIENTLOG_H
#define LOGDB_CTBCLIENTLOG_H

#include <cstdint>

#include "ClientLogInfo.h"
#include "ILogTableBase.h"

struct sqlite3_stmt;

namespace Movrel {

// Threads: AddClientLogInfo runs on the handler's worker only; the prune, listing and count run on
// host threads at the same time. All share the one serialized connection and take no lock of their
// own beyond the connection's mutex. SQL failures of creation, insert and prune go to the print log
// (file "TbClientLog", level 6).
class CTbClientLog : public ILogTableBase {
 public:
  CTbClientLog();
  ~CTbClientLog() override;

  // Makes "ClientLog" + szSuffix ready on pDB, then the dictionary tables. A failed creation is
  // logged at line 74.
  bool CreateDBTable(sqlite3* pDB, const char* szSuffix) override;

  // Inserts one row with the next identifier (largest nID + 1, or 1), every value bound.
  // 0 written; -1 null record; -2 SQLite rejected it (logged at line 124), a busy or locked store
  // included.
  int AddClientLogInfo(const ClientLogInfo* pInfo);

  // Result of TryAddClientLogInfo when the store was busy or locked: nothing was written and the
  // same record may be tried again.
  enum { INSERT_BUSY = -3 };
  // One attempt of AddClientLogInfo's insert. 0 written; -1 null record; INSERT_BUSY the store was
  // busy or locked (SQLITE_BUSY, SQLITE_LOCKED or one of their extended codes); -2 any other
  // failure. A failure is logged at line 124 only when bLogFailure is true. When szError is not
  // null it receives SQLite's text for a failure (cut to nErrorSize bytes), or the empty text.
  int TryAddClientLogInfo(const ClientLogInfo* pInfo, bool bLogFailure, char* szError, int nErrorSize);
  // Writes one insert line (line 124) with szText, for an entry that the caller gives up on.
  static void LogInsertFailure(const char* szText);
  // True for SQLite's busy and locked results, primary or extended.
  static bool IsBusyResult(int nSqliteResult);

  // AddClientLogInfo's insert for a bulk writer: the same statement, prepared once on the table's
  // connection and then bound, stepped and reset for each row. Each Add writes what
  // AddClientLogInfo writes, with its results and its print-log line: 0 written; -1 null record;
  // -2 SQLite rejected it (logged at line 124, under AddClientLogInfo's name). A statement that
  // cannot be prepared is tried again on the next Add, as each AddClientLogInfo would.
  //
  // Borrows the table object, which must outlive it; it must be destroyed before the table's
  // connection is closed. One thread at a time; the worker's AddClientLogInfo keeps preparing its
  // own statement on each call.
  class CPreparedInsert {
   public:
    explicit CPreparedInsert(CTbClientLog* pTable) noexcept : m_pTable(pTable), m_pStmt(nullptr) {}
    ~CPreparedInsert();  // finalises the statement
    CPreparedInsert(const CPreparedInsert&) = delete;
    CPreparedInsert& operator=(const CPreparedInsert&) = delete;

    int Add(const ClientLogInfo* pInfo);

   private:
    CTbClientLog* m_pTable;
    sqlite3_stmt* m_pStmt;  // owned; null until a prepare succeeds
  };

  // Deletes every row with nOperTime <= nTime. 0 ran (any number of rows); -1 nTime <= 0;
  // -2 SQLite rejected it (logged at line 156).
  int DeleteClientLogInfo(int64_t nTime);

  // Lists the rows with nStart <= nOperTime <= nEnd whose nDecrInfo is one of pCodes' values and, with
  // a keyword, whose user, event, device, channel and note text contains it (LIKE, no escape).
  // nPageSize 0 lists all; otherwise nPageSize rows from nOffset. Each row becomes a new record in
  // pResults under a fresh key (from max(size, last key + 1) on; no entry is ever replaced); the
  // caller owns and deletes them. Always 0: a failed statement lists nothing, and so does a table
  // whose columns are not the record's fourteen in the record's order.
  int QueryClientLogInfo(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                         int nOffset, int nPageSize, ClientLogResultMap* pResults);
  // Counts the rows the same filter selects into *pCount. Always 0: a failed statement leaves
  // *pCount as it was; an empty code map counts 0.
  int GetClientLogInfoCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                            int* pCount);

 private:
  // Composes the insert into szSql (nSize bytes). false when it did not fit: the failure is reported
  // as TryAddClientLogInfo reports it (logged when bLogFailure, its text into szError when given)
  // and nothing is to run.
  bool ComposeInsert(char* szSql, int nSize, bool bLogFailure, char* szError, int nErrorSize) const;
  // Binds the thirteen values of r to the insert pStmt, in column order, and steps it once.
  // SQLITE_DONE when the row was written, else the first failing result.
  static int BindAndStep(sqlite3_stmt* pStmt, const ClientLogInfo& r);
  // The result of an insert that failed with rc (INSERT_BUSY or -2), its text logged at line 124
  // when bLogFailure and copied into szError when given. Call it with the connection's mutex held,
  // before anything else runs on the connection, so that the text read is this failure's.
  int InsertFailed(int rc, bool bLogFailure, char* szError, int nErrorSize) const;

  // Composes the filter statement (a listing when bCount is false) into szSqlQuery (1500 bytes).
  // false when the codes are missing or any part did not fit: nothing is to run.
  bool BuildSelect(bool bCount, int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                   int nOffset, int nPageSize, char* szSqlQuery, int nQuerySize) const;
};

}  // namespace Movrel

#endif  // LOGDB_CTBCLIENTLOG_H
