#include "tools/store/CStoreReader.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/CStoreKey.h"
#include "platform/EncryptSqlite.h"
#include "tables/CSchemaGate.h"
#include "tables/CSqliteStmt.h"
#include "tables/LogSchema.h"
#include "tools/common/ToolError.h"
#include "tools/store/CPrintLogCapture.h"
#include "tools/store/ConfiguredKey.h"
#include "tools/store/KeyMessages.h"
#include "tools/store/ReadQuery.h"
#include "tools/store/StorePath.h"
#include "tools/system/CToolPlatform.h"

namespace logdb_tool {

namespace {

std::string Text(sqlite3_stmt* pStmt, int nCol) {
  const unsigned char* p = sqlite3_column_text(pStmt, nCol);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(pStmt, nCol)))
           : std::string();
}

}  // namespace

const std::vector<LogColumn>& ClientLogColumns() {
  static const std::vector<LogColumn> columns = SchemaColumns(Movrel::kClientLogTable);
  return columns;
}

std::vector<LogColumn> SchemaColumns(const Movrel::LogTable& table) {
  // The declared type as PRAGMA table_info reports it: its first word ("BIGINT not null primary key").
  std::vector<LogColumn> columns;
  for (int i = 0; i < table.nColumns; ++i) {
    const Movrel::LogColumn& c = table.pColumns[i];
    const char* szEnd = std::strchr(c.szSqlType, ' ');
    columns.push_back({c.szName, szEnd == nullptr ? std::string(c.szSqlType) : std::string(c.szSqlType, szEnd)});
  }
  return columns;
}

std::vector<LogColumnInfo> TableColumns(sqlite3* pDb, const char* szTable, int* pRc) {
  std::vector<LogColumnInfo> columns;
  // table_xinfo also tells generated columns (hidden 2 and 3), which compute what the file's author
  // chose; an engine older than it knows only table_info (and no generated columns).
  for (const char* szPragma : {"table_xinfo", "table_info"}) {
    Movrel::CSqliteStmt info;
    const std::string sql = std::string("PRAGMA main.") + szPragma + "(\"" + szTable + "\")";
    *pRc = info.Prepare(pDb, sql.c_str());
    if (*pRc != SQLITE_OK) return columns;
    const bool bHidden = sqlite3_column_count(info.get()) > 6;
    while ((*pRc = sqlite3_step(info.get())) == SQLITE_ROW) {
      LogColumnInfo c;
      c.name = Text(info.get(), 1);
      c.type = Text(info.get(), 2);
      c.bPrimaryKey = sqlite3_column_int(info.get(), 5) != 0;
      c.bGenerated = bHidden && sqlite3_column_int(info.get(), 6) >= 2;
      columns.push_back(c);
    }
    if (*pRc != SQLITE_DONE || !columns.empty()) return columns;
  }
  return columns;
}

CStoreReader::CStoreReader(std::string path) : m_path(std::move(path)) {}

CStoreReader::~CStoreReader() {
  m_statements.clear();  // the statements before their connection
  sqlite3_close(m_pDb);
}

std::string CStoreReader::Reason(int rc) {
  if (rc == SQLITE_READONLY_ROLLBACK) {
    return "an interrupted change waits to be rolled back (run 'logdb verify --repair' as a user who may write "
           "the file)";
  }
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
      return "the file is damaged (" + std::string(sqlite3_errstr(rc)) + ")";
    case SQLITE_NOTADB:
      return "not an SQLite database";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "locked by another process";
    case SQLITE_PERM:
    case SQLITE_READONLY:
      return "permission denied";
    case SQLITE_IOERR:
      return "read error (" + std::string(sqlite3_errstr(rc)) + ")";
    case SQLITE_NOMEM:
      return "out of memory";
    case SQLITE_CANTOPEN:
      return "cannot open the file";
    default:
      return sqlite3_errstr(rc);
  }
}

void CStoreReader::Fail(int rc, const std::string& what) const {
  if (HotJournalWaits(m_path, rc)) throw ToolError(kExitStore, HotJournalMessage(m_path));
  const std::string detail = m_pDb != nullptr && (rc & 0xFF) != SQLITE_CORRUPT ? sqlite3_errmsg(m_pDb) : "";
  std::string message = m_path + ": " + what + ": " + Reason(rc);
  if (!detail.empty() && detail != sqlite3_errstr(rc) && Reason(rc).find(detail) == std::string::npos) {
    message += " (" + detail + ")";
  }
  throw ToolError(kExitStore, message);
}

void CStoreReader::Open(bool bCheckLog) {
  RequireRegularFile(m_path);
  if (const int nError = CToolPlatform::CheckAccess(m_path, CToolPlatform::Access::kRead)) {
    throw ToolError(kExitStore, "cannot read " + m_path + ": " + std::strerror(nError));
  }
  // The opener reads the key again itself; here it only tells whether one is configured, and a key
  // file that cannot be used is named before anything is opened.
  std::string key;
  LoadConfiguredKey(&key);
  m_bKeyed = !key.empty();
  Movrel::CStoreKey::Wipe(&key);

  int rc;
  {
    CPrintLogCapture keyLines;  // what the opener's read of the key has to say was said above
    rc = sqlite3_openwithencrypt_readonly(m_path.c_str(), &m_pDb);
  }
  if (rc != SQLITE_OK) {
    m_pDb = nullptr;
    const int nPrimary = rc & 0xFF;
    if (HotJournalWaits(m_path, rc)) throw ToolError(kExitStore, HotJournalMessage(m_path));
    // A store in WAL mode is read through its -shm beside it; without one, a reader must make it.
    const size_t nSlash = m_path.find_last_of(CToolPlatform::PathSeparators());
    const std::string dir = nSlash == std::string::npos ? "." : m_path.substr(0, nSlash + 1);
    if (CToolPlatform::CheckAccess(dir, CToolPlatform::Access::kWrite) != 0 &&
        CToolPlatform::CheckAccess(m_path + "-shm", CToolPlatform::Access::kExists) != 0 &&
        (nPrimary == SQLITE_CANTOPEN || nPrimary == SQLITE_READONLY || nPrimary == SQLITE_PERM)) {
      throw ToolError(kExitStore, m_path + ": permission denied: a store in WAL mode is read through the file " +
                                      m_path.substr(nSlash + 1) + "-shm beside it, which this user may not create in " +
                                      dir + " (read a copy, or read it as the store's owner)");
    }
    if (nPrimary == SQLITE_NOTADB) throw ToolError(kExitStore, NotAStoreMessage(m_path, m_bKeyed));
    if (nPrimary == SQLITE_AUTH) {
      throw ToolError(kExitStore,
                      m_path + ": this build cannot open encrypted stores (" + ConfiguredKeyVariable() + " is set)");
    }
    if (nPrimary == SQLITE_CANTOPEN) {
      // A store in WAL mode needs its -shm beside it; a reader cannot make one where it may not write.
      throw ToolError(kExitStore, m_path + ": cannot open the file (permission denied on the file or its directory?)");
    }
    throw ToolError(kExitStore, m_path + ": " + Reason(rc));
  }
  // A reading command passes over the file once: SQLite's own default cache is enough, and a larger
  // one only costs the memory it touches (a count of a million entries took twice as long).
  sqlite3_exec(m_pDb, "PRAGMA main.cache_size = -2000;", nullptr, nullptr, nullptr);
  if (bCheckLog) CheckLogTable();
}

void CStoreReader::CheckLogTable() {
  Movrel::CSqliteStmt master;
  int rc = master.Prepare(m_pDb, "SELECT type, sql FROM main.sqlite_master WHERE name = 'ClientLog' COLLATE NOCASE");
  if (rc != SQLITE_OK) Fail(rc, "reading its schema failed");
  rc = sqlite3_step(master.get());
  if (rc == SQLITE_DONE) {
    Movrel::CSqliteStmt any;
    if (any.Prepare(m_pDb, "SELECT count(*) FROM main.sqlite_master WHERE type = 'table'") == SQLITE_OK &&
        sqlite3_step(any.get()) == SQLITE_ROW && sqlite3_column_int(any.get(), 0) == 0) {
      throw ToolError(kExitStore, m_path + ": no log tables (an empty database, not a store)");
    }
    throw ToolError(kExitStore, m_path + ": an SQLite database without the log table ClientLog, not a store");
  }
  if (rc != SQLITE_ROW) Fail(rc, "reading its schema failed");
  // What the library would do with the table decides what a reading command shows: the one gate.
  const Movrel::SchemaVerdict verdict = Movrel::CSchemaGate::Judge(m_pDb, "ClientLog", Movrel::kClientLogTable);
  if (verdict.eKind == Movrel::SchemaVerdict::kUnreadable) {
    throw ToolError(kExitStore, m_path + ": reading its schema failed: " + verdict.Reason());
  }
  if (verdict.bRowsReadable && !verdict.missing.empty()) {
    std::string missing;
    for (const std::string& c : verdict.missing) missing += (missing.empty() ? "" : ", ") + c;
    throw ToolError(kExitStore, m_path + ": ClientLog lacks the columns " + missing);
  }
  if (!verdict.Refused()) return;
  const std::string why = m_path + ": " + verdict.Reason() + " (the library leaves this table unused)";
  // Forced, the rows are read as they are stored; nothing of the file runs, so a table whose rows
  // only an expression of the file yields stays closed.
  if (!s_bForce || !verdict.bRowsReadable) {
    throw ToolError(kExitStore, why + (verdict.bRowsReadable ? "; --force reads it anyway" : ""));
  }
  CToolPlatform::WriteMessage("logdb: warning: " + why + "; read anyway (--force)\n");
}

// The pass of one prepared statement over full rows; its statement goes back to the store after.
class CStoreReader::CRows : public IRowCursor {
 public:
  CRows(const CStoreReader& store, std::string sql, StatementPtr pStmt)
      : m_store(store), m_sql(std::move(sql)), m_pStmt(std::move(pStmt)) {}
  ~CRows() override { m_store.Recycle(m_sql, std::move(m_pStmt)); }
  CRows(const CRows&) = delete;
  CRows& operator=(const CRows&) = delete;

  bool Next(LogRow* pRow) override {
    if (m_rc != SQLITE_ROW) return false;
    m_rc = sqlite3_step(m_pStmt->get());
    if (m_rc != SQLITE_ROW) return false;
    ReadLogRow(m_pStmt->get(), pRow);
    return true;
  }
  bool Failed() const override { return m_rc != SQLITE_ROW && m_rc != SQLITE_DONE; }
  bool Busy() const override { return (m_rc & 0xFF) == SQLITE_BUSY; }
  [[noreturn]] void Fail(const std::string& what) const override { m_store.Fail(m_rc, what); }

 private:
  const CStoreReader& m_store;
  std::string m_sql;
  StatementPtr m_pStmt;
  int m_rc = SQLITE_ROW;  // the last step's result; SQLITE_ROW before the first
};

namespace {

// The conditions of the ids, in the order BindIds binds them: "nID > ? AND nID <= ? AND nID >= ?".
std::string IdConditions(const RowIds& ids) {
  std::string sql;
  auto add = [&sql](const char* szTerm) { sql += (sql.empty() ? "" : " AND ") + std::string(szTerm); };
  if (ids.bAfter) add("nID > ?");
  if (ids.bUpTo) add("nID <= ?");
  if (ids.bFrom) add("nID >= ?");
  return sql;
}

int BindIds(sqlite3_stmt* pStmt, const RowIds& ids, int n) {
  if (ids.bAfter) sqlite3_bind_int64(pStmt, n++, ids.nAfter);
  if (ids.bUpTo) sqlite3_bind_int64(pStmt, n++, ids.nUpTo);
  if (ids.bFrom) sqlite3_bind_int64(pStmt, n++, ids.nFrom);
  return n;
}

bool Paged(const RowPaging& paging) { return paging.nLimit >= 0 || paging.nOffset > 0; }

const char* OrderSql(RowOrder eOrder) {
  switch (eOrder) {
    case RowOrder::kOldestFirst:
      return " ORDER BY nID";
    case RowOrder::kNewestFirst:
      return " ORDER BY nID DESC";
    case RowOrder::kAsStored:
      break;
  }
  return "";
}

// What a tally pass reads of each entry: time, user, codes, the device's name and id; with
// kCountsChannelsNotes also the channel's name and id, a login's note and the entry's id. An id is
// read only when the name is empty. Every column costs the pass over every entry: stats' pass takes
// a tenth longer with the entry's id alone.
const char kCountedColumns[] = "nOperTime, szUserName, nLogType, nDecrInfo, szDevName, szDevID";
const char kChannelNoteColumns[] = ", szChnlName, szChnlID, CASE WHEN nDecrInfo = 1 THEN szNote END, nID";

void ReadText(sqlite3_stmt* pStmt, int nCol, std::string* pText) {
  const unsigned char* sz = sqlite3_column_text(pStmt, nCol);
  if (sz == nullptr) {
    pText->clear();
  } else {
    pText->assign(reinterpret_cast<const char*>(sz), static_cast<size_t>(sqlite3_column_bytes(pStmt, nCol)));
  }
}

// A name that is NULL or empty gives way to the id beside it.
void ReadNameElseId(sqlite3_stmt* p, int nNameCol, std::string* pName, std::string* pId) {
  ReadText(p, nNameCol, pName);
  if (pName->empty()) {
    ReadText(p, nNameCol + 1, pId);
  } else {
    pId->clear();
  }
}

void ReadCounted(sqlite3_stmt* p, TallyFields eFields, LogRow* r) {
  r->nOperTime = sqlite3_column_int64(p, 0);
  ReadText(p, 1, &r->user);
  r->nLogType = sqlite3_column_int64(p, 2);
  r->nDecrInfo = sqlite3_column_int64(p, 3);
  ReadNameElseId(p, 4, &r->devName, &r->devId);
  if (eFields == TallyFields::kCountsChannelsNotes) {
    ReadNameElseId(p, 6, &r->chnlName, &r->chnlId);
    ReadText(p, 8, &r->note);
    r->nID = sqlite3_column_int64(p, 9);
  }
}

std::string SelectRows() { return std::string("SELECT ") + LogRowColumns() + " FROM main.ClientLog"; }

}  // namespace

CStoreReader::StatementPtr CStoreReader::Statement(const std::string& sql) const {
  auto it = m_statements.find(sql);
  if (it != m_statements.end()) {
    StatementPtr pStmt = std::move(it->second);
    m_statements.erase(it);
    return pStmt;
  }
  StatementPtr pStmt(new Movrel::CSqliteStmt);
  PrepareQuery(*this, *pStmt, sql);
  return pStmt;
}

void CStoreReader::Recycle(const std::string& sql, StatementPtr pStmt) const {
  sqlite3_reset(pStmt->get());  // ends its read transaction
  m_statements.emplace(sql, std::move(pStmt));
}

bool CStoreReader::Replaced(const StoreFileMark& mark) const { return StoreReplaced(m_pDb, m_path, mark); }

std::unique_ptr<IRowCursor> CStoreReader::Rows(const ReadFilter& filter, RowOrder eOrder, const RowIds& ids,
                                               const RowPaging& paging) const {
  std::string sql = SelectRows() + WhereSql(filter, IdConditions(ids)) + OrderSql(eOrder);
  if (Paged(paging)) sql += " LIMIT ? OFFSET ?";
  StatementPtr pStmt = Statement(sql);
  int n = BindQuery(*this, pStmt->get(), filter);
  n = BindIds(pStmt->get(), ids, n);
  if (Paged(paging)) {
    sqlite3_bind_int64(pStmt->get(), n++, paging.nLimit);
    sqlite3_bind_int64(pStmt->get(), n++, paging.nOffset);
  }
  return std::unique_ptr<IRowCursor>(new CRows(*this, std::move(sql), std::move(pStmt)));
}

std::vector<LogRow> CStoreReader::EntriesById(const std::vector<int64_t>& ids, const std::string& what) const {
  std::vector<LogRow> rows;
  if (ids.empty()) return rows;
  Movrel::CSqliteStmt stmt;
  PrepareQuery(*this, stmt, SelectRows() + " WHERE nID = ?");
  for (int64_t nID : ids) {
    sqlite3_reset(stmt.get());
    sqlite3_bind_int64(stmt.get(), 1, nID);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
      rows.emplace_back();
      ReadLogRow(stmt.get(), &rows.back());
    } else if (rc != SQLITE_DONE) {
      Fail(rc, what);
    }
  }
  return rows;
}

long long CStoreReader::CountEntries(const ReadFilter& filter) const {
  Movrel::CSqliteStmt stmt;
  PrepareQuery(*this, stmt, "SELECT count(*) FROM main.ClientLog" + WhereSql(filter));
  BindQuery(*this, stmt.get(), filter);
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) Fail(rc, "counting failed");
  return sqlite3_column_int64(stmt.get(), 0);
}

void CStoreReader::Tally(const ReadFilter& filter, TallyFields eFields, IEntrySink& sink, const char* szPass) const {
  Movrel::CSqliteStmt stmt;
  const char* szMore = eFields == TallyFields::kCountsChannelsNotes ? kChannelNoteColumns : "";
  PrepareQuery(*this, stmt,
               std::string("SELECT ") + kCountedColumns + szMore + " FROM main.ClientLog" + WhereSql(filter));
  BindQuery(*this, stmt.get(), filter);
  LogRow row;
  long long nRows = 0;
  int rc;
  {
    // Taken once for the whole pass, the connection's mutex costs nothing at each column read.
    Movrel::CSqliteDbLock lock(m_pDb);
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      ReadCounted(stmt.get(), eFields, &row);
      sink.Add(row);
      ++nRows;
    }
  }
  if (rc != SQLITE_DONE) Fail(rc, std::string(szPass) + " stopped after " + std::to_string(nRows) + " entries");
}

int64_t CStoreReader::NewestId() const {
  const std::string sql = "SELECT max(nID) FROM main.ClientLog";
  StatementPtr pStmt = Statement(sql);
  const int rc = sqlite3_step(pStmt->get());
  const int64_t nNewest = rc == SQLITE_ROW ? sqlite3_column_int64(pStmt->get(), 0) : 0;
  Recycle(sql, std::move(pStmt));  // ends the read transaction
  if (rc != SQLITE_ROW) Fail(rc, "reading the newest id failed");
  return nNewest;
}

void CStoreReader::IdRange(int64_t* pOldest, int64_t* pNewest) const {
  // Both ends come from the key's index.
  Movrel::CSqliteStmt stmt;
  PrepareQuery(*this, stmt, "SELECT (SELECT min(nID) FROM main.ClientLog), (SELECT max(nID) FROM main.ClientLog)");
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) Fail(rc, "reading the ids failed");
  *pOldest = sqlite3_column_int64(stmt.get(), 0);
  *pNewest = sqlite3_column_int64(stmt.get(), 1);
}

bool CStoreReader::OldestOfNewest(const ReadFilter& filter, const RowIds& ids, long long nCount, int64_t* pId) const {
  Movrel::CSqliteStmt stmt;
  PrepareQuery(
      *this, stmt,
      "SELECT nID FROM main.ClientLog" + WhereSql(filter, IdConditions(ids)) + " ORDER BY nID DESC LIMIT 1 OFFSET ?");
  int n = BindQuery(*this, stmt.get(), filter);
  n = BindIds(stmt.get(), ids, n);
  sqlite3_bind_int64(stmt.get(), n, nCount - 1);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    *pId = sqlite3_column_int64(stmt.get(), 0);
    return true;
  }
  if (rc != SQLITE_DONE) Fail(rc, "the query failed");
  return false;
}

void CStoreReader::BeginSnapshot() const {
  if (sqlite3_exec(m_pDb, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail(sqlite3_errcode(m_pDb), "reading failed");
}

void CStoreReader::EndSnapshot() const { sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr); }

bool CStoreReader::s_bForce = false;

void CStoreReader::SetForce(bool bForce) { s_bForce = bForce; }

}  // namespace logdb_tool
