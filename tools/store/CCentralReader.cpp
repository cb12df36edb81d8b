#include "tools/store/CCentralReader.h"

#include <cstdlib>
#include <cstring>

#include "tools/common/ToolError.h"
#include "tools/store/LogSource.h"
#include "tools/system/CPq.h"

namespace logdb_tool {

// A question with its parameters, numbered $1, $2, ... in the order they were added.
struct CCentralReader::Query {
  std::string sql;
  std::vector<std::string> values;

  std::string Add(const std::string& value) {
    values.push_back(value);
    return "$" + std::to_string(values.size());
  }
  std::vector<const char*> Pointers() const {
    std::vector<const char*> p;
    for (const auto& v : values) p.push_back(v.c_str());
    return p;
  }
};

namespace {

// What every pass reads of a row, in the order ReadRow takes it. Each column is cast to the type
// this reader expects, so a column the site changed fails the question instead of reading as
// something else.
const char kRowColumns[] =
    "id::bigint, oper_time::bigint, user_name::text, log_type::bigint, log_type_text::text, event::bigint, "
    "event_text::text, device_id::text, device_name::text, device_type::bigint, device_type_text::text, "
    "channel_id::text, channel_name::text, note::text, workstation::text, store::text, seq::bigint";
const char kTable[] = " FROM logdb.entry";

// What a tally pass reads (as CStoreReader's tally does).
const char kCountedColumns[] =
    "oper_time::bigint, user_name::text, log_type::bigint, event::bigint, device_name::text, device_id::text";
const char kChannelNoteColumns[] =
    ", channel_name::text, channel_id::text, CASE WHEN event = 1 THEN note::text END, seq::bigint";
// Last in either pass.
const char kWorkstationColumn[] = ", workstation::text";

// The fields --grep and --like look in, as in a store.
const char* const kTextColumns[] = {"user_name",  "event_text",   "device_id", "device_name",
                                    "channel_id", "channel_name", "note"};

int64_t Number(const char* sz) { return sz == nullptr ? 0 : std::strtoll(sz, nullptr, 10); }

std::string List(CCentralReader::Query& q, const std::vector<std::string>& values, const char* szWrap) {
  std::string s = "(";
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string p = q.Add(values[i]);
    s += (i ? ", " : "") + (szWrap ? std::string(szWrap) + "(" + p + ")" : p);
  }
  return s + ")";
}

std::string Numbers(CCentralReader::Query& q, const std::vector<int64_t>& values) {
  std::vector<std::string> texts;
  for (int64_t v : values) texts.push_back(std::to_string(v));
  std::string s = "(";
  for (size_t i = 0; i < texts.size(); ++i) s += (i ? ", " : "") + q.Add(texts[i]) + "::bigint";
  return s + ")";
}

// The filter's and the ids' conditions as " WHERE ...", their values added to q. Names and texts
// are matched as a store matches them: exactly, ASCII case ignored; workstations and stores exactly.
std::string Where(CCentralReader::Query& q, const ReadFilter& f, const RowIds& ids) {
  std::vector<std::string> terms;
  if (f.bFrom) terms.push_back("oper_time >= " + q.Add(std::to_string(f.nFrom)) + "::bigint");
  if (f.bTo) terms.push_back("oper_time <= " + q.Add(std::to_string(f.nTo)) + "::bigint");
  if (!f.codes.empty()) terms.push_back("event IN " + Numbers(q, f.codes));
  if (!f.types.empty()) terms.push_back("log_type IN " + Numbers(q, f.types));
  if (!f.users.empty()) terms.push_back("lower(user_name) IN " + List(q, f.users, "lower"));
  auto either = [&q](const char* szId, const char* szName, const std::vector<std::string>& values) {
    std::string s = "(";
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string p = q.Add(values[i]);
      s += (i ? " OR " : "") + std::string("lower(") + szId + ") = lower(" + p + ") OR lower(" + szName + ") = lower(" +
           p + ")";
    }
    return s + ")";
  };
  if (!f.devices.empty()) terms.push_back(either("device_id", "device_name", f.devices));
  if (!f.channels.empty()) terms.push_back(either("channel_id", "channel_name", f.channels));
  if (f.bText) {
    // A store's LIKE without ESCAPE takes a backslash as itself; PostgreSQL's needs ESCAPE '' for that.
    const std::string p = q.Add(f.pattern);
    std::string any = "(";
    for (const char* szColumn : kTextColumns) {
      if (any.size() > 1) any += " OR ";
      any += std::string(szColumn) + " ILIKE " + p + (f.bEscaped ? " ESCAPE '\\'" : " ESCAPE ''");
    }
    terms.push_back(any + ")");
  }
  if (!f.hosts.empty()) terms.push_back("workstation IN " + List(q, f.hosts, nullptr));
  if (!f.stores.empty()) terms.push_back("store IN " + List(q, f.stores, nullptr));
  if (ids.bAfter) terms.push_back("seq > " + q.Add(std::to_string(ids.nAfter)) + "::bigint");
  if (ids.bUpTo) terms.push_back("seq <= " + q.Add(std::to_string(ids.nUpTo)) + "::bigint");
  if (ids.bFrom) terms.push_back("seq >= " + q.Add(std::to_string(ids.nFrom)) + "::bigint");
  std::string sql;
  for (size_t i = 0; i < terms.size(); ++i) sql += (i ? " AND " : " WHERE ") + terms[i];
  return sql;
}

const char* OrderSql(RowOrder eOrder) {
  switch (eOrder) {
    case RowOrder::kOldestFirst:
      return " ORDER BY seq";
    case RowOrder::kNewestFirst:
      return " ORDER BY seq DESC";
    case RowOrder::kAsStored:
      break;
  }
  return "";
}

void Text(const CPq& pq, const PGresult* pResult, int nCol, std::string* pText) {
  if (pq.getisnull(pResult, 0, nCol)) {
    pText->clear();
    return;
  }
  pText->assign(pq.getvalue(pResult, 0, nCol), static_cast<size_t>(pq.getlength(pResult, 0, nCol)));
}

void ReadRow(const CPq& pq, const PGresult* p, LogRow* r) {
  r->nID = Number(pq.getvalue(p, 0, 0));
  r->nOperTime = Number(pq.getvalue(p, 0, 1));
  Text(pq, p, 2, &r->user);
  r->nLogType = Number(pq.getvalue(p, 0, 3));
  Text(pq, p, 4, &r->logType);
  r->nDecrInfo = Number(pq.getvalue(p, 0, 5));
  Text(pq, p, 6, &r->decrInfo);
  Text(pq, p, 7, &r->devId);
  Text(pq, p, 8, &r->devName);
  r->nDevType = Number(pq.getvalue(p, 0, 9));
  Text(pq, p, 10, &r->devType);
  Text(pq, p, 11, &r->chnlId);
  Text(pq, p, 12, &r->chnlName);
  Text(pq, p, 13, &r->note);
  Text(pq, p, 14, &r->workstation);
  Text(pq, p, 15, &r->store);
  r->nPosition = Number(pq.getvalue(p, 0, 16));
}

// A name that is NULL or empty gives way to the id beside it.
void NameElseId(const CPq& pq, const PGresult* p, int nNameCol, std::string* pName, std::string* pId) {
  Text(pq, p, nNameCol, pName);
  if (pName->empty()) {
    Text(pq, p, nNameCol + 1, pId);
  } else {
    pId->clear();
  }
}

void ReadCounted(const CPq& pq, const PGresult* p, TallyFields eFields, LogRow* r) {
  r->nOperTime = Number(pq.getvalue(p, 0, 0));
  Text(pq, p, 1, &r->user);
  r->nLogType = Number(pq.getvalue(p, 0, 2));
  r->nDecrInfo = Number(pq.getvalue(p, 0, 3));
  NameElseId(pq, p, 4, &r->devName, &r->devId);
  if (eFields == TallyFields::kCountsChannelsNotes) {
    NameElseId(pq, p, 6, &r->chnlName, &r->chnlId);
    Text(pq, p, 8, &r->note);
    // The report keeps ids to read its entries again: in the site's table, their positions.
    r->nID = r->nPosition = Number(pq.getvalue(p, 0, 9));
  }
  Text(pq, p, eFields == TallyFields::kCountsChannelsNotes ? 10 : 6, &r->workstation);
}

// The server's message without its line end.
std::string Trimmed(const char* sz) {
  std::string s = sz != nullptr ? sz : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// One streamed question: each Next takes the next row of libpq's single-row mode. Ending early reads
// what is left of it, so the connection is free for the next; a question without a limit is
// cancelled first. A bounded one (a batch of follow) is only read to its end: a cancel arrives at
// the server on a connection of its own, and could land on the question asked after it.
class CCentralReader::CRows : public IRowCursor {
 public:
  CRows(const CCentralReader& reader, const Query& query, void (*pfnRead)(const CPq&, const PGresult*, LogRow*),
        bool bBounded = false)
      : m_reader(reader), m_pq(*reader.m_pPq), m_pfnRead(pfnRead), m_bBounded(bBounded) {
    const std::vector<const char*> values = query.Pointers();
    if (!m_pq.sendQueryParams(reader.m_pConn, query.sql.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), nullptr, nullptr, 0) ||
        !m_pq.setSingleRowMode(reader.m_pConn)) {
      m_bFailed = true;
      m_error = Trimmed(m_pq.errorMessage(reader.m_pConn));
      Drain();
    }
  }
  ~CRows() override {
    if (!m_bDone && !m_bBounded) {
      if (PGcancel* pCancel = m_pq.getCancel(m_reader.m_pConn)) {
        char szWhy[256];
        m_pq.cancel(pCancel, szWhy, sizeof(szWhy));
        m_pq.freeCancel(pCancel);
      }
    }
    if (!m_bDone) Drain();
  }
  CRows(const CRows&) = delete;
  CRows& operator=(const CRows&) = delete;

  bool Next(LogRow* pRow) override {
    if (m_bDone) return false;
    PGresult* pResult = m_pq.getResult(m_reader.m_pConn);
    const ExecStatusType eStatus = pResult != nullptr ? m_pq.resultStatus(pResult) : PGRES_TUPLES_OK;
    if (eStatus == PGRES_SINGLE_TUPLE) {
      m_pfnRead(m_pq, pResult, pRow);
      m_pq.clear(pResult);
      return true;
    }
    if (eStatus != PGRES_TUPLES_OK) {
      m_bFailed = true;
      m_error = Trimmed(m_pq.resultErrorMessage(pResult));
    }
    m_pq.clear(pResult);
    Drain();
    return false;
  }
  bool Failed() const override { return m_bFailed; }
  bool Busy() const override { return false; }
  [[noreturn]] void Fail(const std::string& what) const override { m_reader.Fail(what, m_error); }

 private:
  void Drain() {
    while (PGresult* pResult = m_pq.getResult(m_reader.m_pConn)) m_pq.clear(pResult);
    m_bDone = true;
  }

  const CCentralReader& m_reader;
  const CPq& m_pq;
  void (*m_pfnRead)(const CPq&, const PGresult*, LogRow*);
  bool m_bBounded;
  bool m_bDone = false;
  bool m_bFailed = false;
  std::string m_error;
};

CCentralReader::CCentralReader(std::string conninfo) : m_conninfo(std::move(conninfo)) {}

CCentralReader::~CCentralReader() {
  if (m_pConn != nullptr) m_pPq->finish(m_pConn);
}

void CCentralReader::Fail(const std::string& what, const std::string& detail) const {
  throw ToolError(kExitStore, "the site's table (" + Describe() + "): " + what + (detail.empty() ? "" : ": " + detail));
}

std::string CCentralReader::Describe() const {
  // The options that name the place, from libpq's own reading of the connection string.
  if (m_pPq == nullptr) return "--central";
  char* szError = nullptr;
  PQconninfoOption* pOptions = m_pPq->conninfoParse(m_conninfo.c_str(), &szError);
  if (szError != nullptr) std::free(szError);
  if (pOptions == nullptr) return "--central";
  std::string where;
  for (const PQconninfoOption* p = pOptions; p->keyword != nullptr; ++p) {
    if (p->val == nullptr || p->val[0] == '\0') continue;
    for (const char* szKey : {"service", "host", "hostaddr", "port", "dbname", "user"}) {
      if (std::strcmp(p->keyword, szKey) == 0) where += (where.empty() ? "" : " ") + std::string(szKey) + "=" + p->val;
    }
  }
  m_pPq->conninfoFree(pOptions);
  return where.empty() ? "--central" : where;
}

void CCentralReader::Open() {
  if (const char* sz = std::getenv("PGPASSWORD")) {
    if (sz[0] != '\0') {
      throw UsageError(
          "PGPASSWORD is set: --central takes the password from libpq's password file (~/.pgpass) or "
          "a service file only");
    }
  }
  std::string why;
  m_pPq = CPq::Get(&why);
  if (m_pPq == nullptr) throw ToolError(kExitStore, "--central needs libpq (the package libpq5): " + why);
  char* szError = nullptr;
  PQconninfoOption* pOptions = m_pPq->conninfoParse(m_conninfo.c_str(), &szError);
  if (pOptions == nullptr) {
    const std::string message = Trimmed(szError);
    if (szError != nullptr) std::free(szError);
    m_pPq = nullptr;
    throw UsageError("--central: " + (message.empty() ? std::string("not a connection string") : message));
  }
  bool bPassword = false;
  for (const PQconninfoOption* p = pOptions; p->keyword != nullptr; ++p) {
    if (std::strcmp(p->keyword, "password") == 0 && p->val != nullptr) bPassword = true;
  }
  m_pPq->conninfoFree(pOptions);
  if (bPassword) {
    throw UsageError(
        "--central: the connection carries a password; put it in libpq's password file (~/.pgpass) "
        "or a service file instead");
  }
  // Set with the connection itself, after the site's own settings so that they win: texts in UTF-8,
  // every transaction read-only (nothing this connection runs may change the table), and names
  // resolved in the system's schema only, so that no function or operator of another schema stands
  // in for the built-in ones. A question then costs no round trip before its own.
  const char* const keywords[] = {"dbname", "client_encoding", "options", nullptr};
  const char* const values[] = {m_conninfo.c_str(), "UTF8",
                                "-c default_transaction_read_only=on -c search_path=pg_catalog", nullptr};
  m_pConn = m_pPq->connectdbParams(keywords, values, 1);
  if (m_pConn == nullptr) Fail("cannot connect", "out of memory");
  if (m_pPq->status(m_pConn) != CONNECTION_OK) Fail("cannot connect", Trimmed(m_pPq->errorMessage(m_pConn)));
  // Only a table (partitioned or not) is read: a view or a foreign table there would run what
  // whoever made it chose.
  Query kind;
  kind.sql =
      "SELECT c.relkind::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = 'logdb' AND c.relname = 'entry'";
  const std::vector<std::string> row = OneRow(kind, "reading its schema failed");
  if (row.empty()) Fail("no table logdb.entry", "apply contrib/postgresql/logdb-site.sql");
  if (row[0] != "p" && row[0] != "r") Fail("logdb.entry is not a table", "refused");
}

void CCentralReader::Command(const char* szSql, const std::string& what) const {
  PGresult* pResult = m_pPq->exec(m_pConn, szSql);
  const ExecStatusType eStatus = pResult != nullptr ? m_pPq->resultStatus(pResult) : PGRES_FATAL_ERROR;
  const std::string error =
      pResult != nullptr ? Trimmed(m_pPq->resultErrorMessage(pResult)) : Trimmed(m_pPq->errorMessage(m_pConn));
  m_pPq->clear(pResult);
  if (eStatus != PGRES_COMMAND_OK && eStatus != PGRES_TUPLES_OK) Fail(what, error);
}

std::vector<std::string> CCentralReader::OneRow(const Query& query, const std::string& what) const {
  const std::vector<const char*> values = query.Pointers();
  PGresult* pResult = m_pPq->execParams(m_pConn, query.sql.c_str(), static_cast<int>(values.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0);
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(pResult, m_pPq->clear);
  if (pResult == nullptr) Fail(what, Trimmed(m_pPq->errorMessage(m_pConn)));
  if (m_pPq->resultStatus(pResult) != PGRES_TUPLES_OK) Fail(what, Trimmed(m_pPq->resultErrorMessage(pResult)));
  std::vector<std::string> row;
  if (m_pPq->ntuples(pResult) < 1) return row;
  for (int i = 0; i < m_pPq->nfields(pResult); ++i) {
    row.push_back(m_pPq->getisnull(pResult, 0, i) ? std::string() : std::string(m_pPq->getvalue(pResult, 0, i)));
  }
  return row;
}

std::unique_ptr<IRowCursor> CCentralReader::Rows(const ReadFilter& filter, RowOrder eOrder, const RowIds& ids,
                                                 const RowPaging& paging) const {
  Query q;
  q.sql = std::string("SELECT ") + kRowColumns + kTable + Where(q, filter, ids) + OrderSql(eOrder);
  if (paging.nLimit >= 0) q.sql += " LIMIT " + q.Add(std::to_string(paging.nLimit)) + "::bigint";
  if (paging.nOffset > 0) q.sql += " OFFSET " + q.Add(std::to_string(paging.nOffset)) + "::bigint";
  return std::unique_ptr<IRowCursor>(new CRows(*this, q, &ReadRow, paging.nLimit >= 0));
}

std::vector<LogRow> CCentralReader::EntriesById(const std::vector<int64_t>& ids, const std::string& what) const {
  std::vector<LogRow> rows;
  for (int64_t nPosition : ids) {
    Query q;
    q.sql =
        std::string("SELECT ") + kRowColumns + kTable + " WHERE seq = " + q.Add(std::to_string(nPosition)) + "::bigint";
    CRows one(*this, q, &ReadRow, true);
    LogRow row;
    if (one.Next(&row)) rows.push_back(row);
    if (one.Failed()) one.Fail(what);
  }
  return rows;
}

long long CCentralReader::CountEntries(const ReadFilter& filter) const {
  Query q;
  q.sql = std::string("SELECT count(*)") + kTable;
  q.sql += Where(q, filter, RowIds());
  const std::vector<std::string> row = OneRow(q, "counting failed");
  return row.empty() ? 0 : Number(row[0].c_str());
}

void CCentralReader::Tally(const ReadFilter& filter, TallyFields eFields, IEntrySink& sink, const char* szPass) const {
  Query q;
  const char* szMore = eFields == TallyFields::kCountsChannelsNotes ? kChannelNoteColumns : "";
  q.sql = std::string("SELECT ") + kCountedColumns + szMore + kWorkstationColumn + kTable;
  q.sql += Where(q, filter, RowIds());
  // In the order the entries arrived: a workstation's login comes before its logout.
  if (eFields == TallyFields::kCountsChannelsNotes) q.sql += " ORDER BY seq";
  auto read = eFields == TallyFields::kCountsChannelsNotes
                  ? +[](const CPq& pq, const PGresult* p,
                        LogRow* r) { ReadCounted(pq, p, TallyFields::kCountsChannelsNotes, r); }
                  : +[](const CPq& pq, const PGresult* p, LogRow* r) { ReadCounted(pq, p, TallyFields::kCounts, r); };
  CRows rows(*this, q, read);
  LogRow row;
  long long nRows = 0;
  while (rows.Next(&row)) {
    sink.Add(row);
    ++nRows;
  }
  if (rows.Failed()) rows.Fail(std::string(szPass) + " stopped after " + std::to_string(nRows) + " entries");
}

int64_t CCentralReader::NewestId() const {
  Query q;
  q.sql = std::string("SELECT coalesce(max(seq), 0)") + kTable;
  const std::vector<std::string> row = OneRow(q, "reading the newest entry failed");
  return row.empty() ? 0 : Number(row[0].c_str());
}

void CCentralReader::IdRange(int64_t* pOldest, int64_t* pNewest) const {
  // The ids of many stores have no range worth a pass over the table (no index leads with the id):
  // the listing's table lays its id column out from the rows it holds first.
  *pOldest = 0;
  *pNewest = 0;
}

bool CCentralReader::OldestOfNewest(const ReadFilter& filter, const RowIds& ids, long long nCount, int64_t* pId) const {
  Query q;
  q.sql = std::string("SELECT seq") + kTable;
  q.sql += Where(q, filter, ids);
  q.sql += " ORDER BY seq DESC LIMIT 1 OFFSET " + q.Add(std::to_string(nCount - 1)) + "::bigint";
  const std::vector<std::string> row = OneRow(q, "the query failed");
  if (row.empty()) return false;
  *pId = Number(row[0].c_str());
  return true;
}

void CCentralReader::BeginSnapshot() const {
  Command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", "reading failed");
}

void CCentralReader::EndSnapshot() const { Command("COMMIT", "reading failed"); }

}  // namespace logdb_tool

namespace logdb_tool {

std::unique_ptr<ILogReader> OpenCentralReader(const std::string& conninfo) {
  std::unique_ptr<CCentralReader> pReader(new CCentralReader(conninfo));
  pReader->Open();
  return std::unique_ptr<ILogReader>(pReader.release());
}

}  // namespace logdb_tool
