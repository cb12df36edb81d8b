// The client log table: making it ready, insert, prune, listing and counting.
#ifndef LOGDB_CTBCLIENTLOG_H
#define LOGDB_CTBCLIENTLOG_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ClientLogInfo.h"
#include "tables/ILogTableBase.h"

struct sqlite3_stmt;

namespace Movrel {

// Threads: AddClientLogInfo runs on the handler's worker only; the prune, listing and count run on
// host threads at the same time. All share the one serialized connection and take no lock of their
// own beyond the connection's mutex. SQL failures of creation, insert and prune go to the print log
// (ClientLogPrintLog.h: file "TbClientLog", level 6, lines 74, 124 and 156).
//
// A refused table. CreateDBTable passes an existing ClientLog through the schema gate
// (CSchemaGate.h) and leaves it unused when the gate refuses it: anything through which the
// library could drop, alter, hide or reorder an entry (a view, another affinity, a uniqueness that
// leaves out nID, a CHECK, a foreign key with an action, a collation the engine does not know, a
// generated column, an expression or a condition of the file's that every insert would run). Until
// the next CreateDBTable finds a table it uses, an insert fails with -2 and one line at 124 naming
// the reason (never a busy result), a prune with -2 and one line at 156, and a listing or count
// selects nothing; no statement reaches the table. A table that merely lacks record columns is used
// (its inserts fail as SQLite rejects them), but lists and counts nothing.
//
// Ids are gated per operation, not per table: listing and counting skip the rows whose nID the
// record's 32-bit nID cannot hold, and an insert whose next id (the largest + 1, read by the insert
// itself) would leave that range writes nothing and fails with its line at 124.
class CTbClientLog : public ILogTableBase {
 public:
  CTbClientLog();
  ~CTbClientLog() override;

  // Makes "ClientLog" + szSuffix ready on pDB, then the dictionary tables. false, with one line at
  // 74, when the creation failed or the existing table is refused (see above).
  bool CreateDBTable(sqlite3* pDB, const char* szSuffix) override;

  // Why the table object leaves its table unused, in words for a support engineer ("ClientLog is a
  // view, not a table in this file"), or null while it uses it. The text lives until the next
  // CreateDBTable.
  const char* GetRefusal() const { return m_pRefusal.load(std::memory_order_acquire); }

  // Whether the store on pDB holds "ClientLog" + szSuffix (szSuffix may be null) and the three
  // dictionaries as the library makes and uses them. true when nothing was found; otherwise false,
  // with one sentence per finding, for a support engineer, appended to *pFindings (may be null):
  // every reason CreateDBTable would leave ClientLog unused, a missing ClientLog, record columns it
  // lacks, and a dictionary that is missing, not a plain table, lacking its columns or empty. Runs
  // only reads, and nothing the file defines. Any thread, on a connection no other thread uses
  // meanwhile.
  static bool CheckStore(sqlite3* pDB, const char* szSuffix, std::vector<std::string>* pFindings);

  // Inserts one row with the next identifier (largest nID + 1, or 1), every value bound.
  // 0 written; -1 null record; -2 SQLite rejected it (logged at line 124), a busy or locked store
  // included, or the table is refused, holds no id for the record above its largest, or the insert
  // changed no row (logged at line 124 with a text of ours).
  int AddClientLogInfo(const ClientLogInfo* pInfo);

  // Result of TryAddClientLogInfo when the store was busy or locked: nothing was written and the
  // same record may be tried again.
  enum { INSERT_BUSY = -3 };
  // One attempt of AddClientLogInfo's insert. 0 written; -1 null record; INSERT_BUSY the store was
  // busy or locked (SQLITE_BUSY, SQLITE_LOCKED or one of their extended codes); -2 any other
  // failure, a refused table, no id left and an insert that changed no row included (never
  // INSERT_BUSY, so it is not tried again). A failure is
  // logged at line 124 only when bLogFailure is true. When szError is not null it receives
  // SQLite's text for a failure, or ours for a refused table (cut to nErrorSize bytes), or the
  // empty text.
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
  // Borrows the table object, which must outlive it, on the connection the table has when it is
  // made; it must be destroyed before that connection is closed. One thread at a time.
  class CPreparedInsert {
   public:
    explicit CPreparedInsert(CTbClientLog* pTable) noexcept
        : m_pTable(pTable), m_pDB(pTable->m_pDB), m_pStmt(nullptr) {}
    ~CPreparedInsert();  // finalises the statement
    CPreparedInsert(const CPreparedInsert&) = delete;
    CPreparedInsert& operator=(const CPreparedInsert&) = delete;

    int Add(const ClientLogInfo* pInfo);
    // As TryAddClientLogInfo, through the kept statement: INSERT_BUSY apart from -2, the text in
    // szError, logged only when bLogFailure.
    int TryAdd(const ClientLogInfo* pInfo, bool bLogFailure, char* szError, int nErrorSize);
    // Whether the statement serves this table on the connection it has now.
    bool Serves(const CTbClientLog* pTable) const { return pTable == m_pTable && pTable->m_pDB == m_pDB; }

   private:
    CTbClientLog* m_pTable;
    sqlite3* m_pDB;         // the table's connection when this was made
    sqlite3_stmt* m_pStmt;  // owned; null until a prepare succeeds
  };

  // Deletes every row with nOperTime <= nTime. 0 ran (any number of rows); -1 nTime <= 0;
  // -2 SQLite rejected it or the table is refused (logged at line 156).
  int DeleteClientLogInfo(int64_t nTime);

  // The code map that selects every event code, which no list of codes can: the listing and the
  // count put no list of codes into their statement for it, only the condition that the row has a
  // code (nDecrInfo not NULL). It is known by its address and holds no code itself, so a copy of
  // it selects nothing. Passed by the library's own callers (the C interface) through the handler.
  static const LogCodeMap* EveryCode();

  // Lists the rows with nStart <= nOperTime <= nEnd whose nDecrInfo is one of pCodes' values and, with
  // a keyword, whose user, event, device, channel and note text contains it (LIKE, no escape).
  // nPageSize 0 lists all; otherwise nPageSize rows from nOffset. Each row becomes a new record in
  // pResults under a fresh key (from max(size, last key + 1) on; no entry is ever replaced); the
  // caller owns and deletes them. Columns are read by name, so their order and columns the record
  // does not have do not matter. Rows whose nID the record cannot hold are skipped. Always 0: a
  // failed statement lists nothing, and so does a refused table or one that lacks a record column.
  int QueryClientLogInfo(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes, int nOffset,
                         int nPageSize, ClientLogResultMap* pResults);
  // Counts the rows the same filter selects into *pCount: those the listing with page size 0 lists
  // (the rows it skips are not counted).
  // Always 0: a failed statement, a refused table and one that lacks a record column leave *pCount
  // as it was; an empty code map counts 0.
  int GetClientLogInfoCount(int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes, int* pCount);

 private:
  // Composes the insert into szSql (nSize bytes). false when it did not fit: the failure is reported
  // as TryAddClientLogInfo reports it (logged when bLogFailure, its text into szError when given)
  // and nothing is to run.
  bool ComposeInsert(char* szSql, int nSize, bool bLogFailure, char* szError, int nErrorSize) const;
  // Refuses the table from now on for szReason (a text that lives as long as the object), unless it
  // is refused already.
  void Refuse(const char* szReason);
  // The result of an insert into a refused table, or into one without an id for it: -2, with
  // szText logged at line 124 when bLogFailure and copied into szError when given.
  static int InsertRefused(const char* szText, bool bLogFailure, char* szError, int nErrorSize);
  // Before an insert: 0 when the table is in use; otherwise the insert's result (-2), reported as
  // TryAddClientLogInfo reports it.
  int CheckInsertAllowed(bool bLogFailure, char* szError, int nErrorSize) const;
  // The result of an insert that wrote no row: -2, with the reason (no id left for the record when
  // bNoIdLeft, else that no row changed) reported as TryAddClientLogInfo reports it. Connection's
  // mutex held.
  int InsertChangedNothing(bool bNoIdLeft, bool bLogFailure, char* szError, int nErrorSize) const;
  // The table's largest nID and its SQLite type (SQLITE_NULL for none); false when it cannot be read.
  bool LargestId(long long* pLargest, int* pType) const;
  // True when the largest nID leaves the record no next id (past its range, or not an integer).
  bool NoIdLeft() const;
  // The result of a stepped insert (rc its last result): 0 when it wrote its one row, else as
  // InsertFailed or InsertChangedNothing. Connection's mutex held, before anything else runs on it,
  // so that SQLite's text read is this statement's.
  int InsertResult(int rc, bool bLogFailure, char* szError, int nErrorSize) const;
  // Binds the thirteen values of r to the insert pStmt, in column order, and steps it once.
  // SQLITE_DONE when the row was written, else the first failing result.
  static int BindAndStep(sqlite3_stmt* pStmt, const ClientLogInfo& r);
  // The result of an insert that failed with rc (INSERT_BUSY or -2), its text logged at line 124
  // when bLogFailure and copied into szError when given. Call it with the connection's mutex held,
  // before anything else runs on the connection, so that the text read is this failure's.
  int InsertFailed(int rc, bool bLogFailure, char* szError, int nErrorSize) const;

  // Composes the filter statement (a listing when bCount is false) into szSqlQuery (1500 bytes),
  // with the condition on the ids' range when the table holds ids the record cannot. false when
  // the codes are missing or any part did not fit: nothing is to run.
  bool BuildSelect(bool bCount, int64_t nStart, int64_t nEnd, const char* szKeyword, const LogCodeMap* pCodes,
                   int nOffset, int nPageSize, char* szSqlQuery, int nQuerySize) const;
  // True when the table has every record column, so that its rows can be listed.
  bool HasRecordColumns() const;
  // True when every nID of the table lies in the record's 32-bit range (looked up at both ends of
  // nID's index): the listing and count then need no condition on the ids. False when it cannot
  // be told.
  bool IdsInRange() const;

  // Why the table is left unused, or null. Set by CreateDBTable (pointing at m_szRefusal); read by
  // every operation.
  std::atomic<const char*> m_pRefusal;
  char m_szRefusal[512];
};

}  // namespace Movrel

#endif  // LOGDB_CTBCLIENTLOG_H
