// Listing and counting at 10k, 100k and 1M rows, with and without a keyword, paged and unpaged:
// the library through the component against raw SQLite stepping the same statement and filling the
// same records.
#include <algorithm>
#include <memory>

#include "VStr.h"
#include "bench/BenchSupport.h"

namespace logdb_bench {

namespace {

// One store per size, built once with raw SQLite in a single transaction.
struct SizedStore {
  // Kept with the entry because path names a file under this directory and BM_Query also asks it
  // for the directory to open.
  std::unique_ptr<BenchDir> pDir;
  std::string path;
};

// Builds the store on the first request for a size and returns the same one afterwards. The
// reference stays valid when other sizes are added later, because std::map does not move its
// elements.
const SizedStore& StoreOf(int nRows) {
  static std::map<int, SizedStore> stores;
  auto it = stores.find(nRows);
  if (it != stores.end()) return it->second;
  SizedStore s;
  s.pDir.reset(new BenchDir);
  s.path = s.pDir->path() + "/LogDB.db";
  sqlite3* pDb = OpenRaw(s.path, true);
  sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* pStmt = nullptr;
  // No column list, so the fourteen values rely on the table's column order, the same order RunRaw
  // reads back as columns 0 to 13.
  sqlite3_prepare_v2(pDb,
                     "INSERT INTO ClientLog VALUES(?1, ?2, ?3, 2, 'operate log', ?4, 'start play', 'NVR-01', "
                     "'Lobby NVR', 2, 'nvr', 'NVR-01-CH02', 'Reception', ?5)",
                     -1, &pStmt, nullptr);
  for (int i = 1; i <= nRows; ++i) {
    sqlite3_bind_int(pStmt, 1, i);
    sqlite3_bind_text(pStmt, 2, i % 4 ? "operator1" : "admin", -1, SQLITE_STATIC);
    // Times run from 1 to nRows, so the window of 1 to INT64_MAX used by both contenders takes in
    // every row.
    sqlite3_bind_int64(pStmt, 3, i);
    // Codes cycle through 1 to 18: row 17 gets 18 and row 18 gets 1. AllCodes lists all of them,
    // so the code filter is evaluated but rejects nothing.
    sqlite3_bind_int(pStmt, 4, 1 + i % 18);
    // Only this note contains "dock", so the keyword matches every tenth row: 1,000 of 10,000.
    sqlite3_bind_text(pStmt, 5, i % 10 == 0 ? "loading dock motion" : "preset 3", -1, SQLITE_STATIC);
    sqlite3_step(pStmt);
    sqlite3_reset(pStmt);
  }
  sqlite3_finalize(pStmt);
  sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(pDb);
  return stores.emplace(nRows, std::move(s)).first->second;
}

Movrel::LogCodeMap AllCodes() {
  Movrel::LogCodeMap m;
  for (int i = 1; i <= 18; ++i) m[i] = i;
  return m;
}

struct Case {
  bool bKeyword;
  bool bPaged;
  bool bCount;
};

Case CaseOf(const benchmark::State& state) {
  // The second argument is a bit set: 3 is a paged listing with the keyword, 5 a count with the
  // keyword.
  return {state.range(1) & 1 ? true : false, state.range(1) & 2 ? true : false, state.range(1) & 4 ? true : false};
}

// The map holds plain pointers to records allocated with new, so clearing it alone would leak
// them.
void Free(Movrel::ClientLogResultMap& m) {
  for (auto& e : m) delete e.second;
  m.clear();
}

// A page of 100 from the middle of what the filter selects (a tenth of the rows match the keyword).
int PageOffset(int nRows, const Case& c) { return c.bKeyword ? nRows / 20 : nRows / 2; }

// The statement the table composes for these arguments.
std::string Statement(int nRows, const Case& c) {
  std::string codes = "(";
  for (int i = 1; i <= 18; ++i) codes += (i > 1 ? "," : "") + std::to_string(i);
  codes += ")";
  std::string sql = std::string(c.bCount ? "SELECT count(*)" : "SELECT *") +
                    " FROM ClientLog WHERE nOperTime >= 1 AND nOperTime <= 9223372036854775807 AND nDecrInfo IN " +
                    codes;
  // The single placeholder is parameter 1, which RunRaw binds only when bKeyword is set.
  if (c.bKeyword) {
    sql += " AND nID IN (SELECT nID FROM ClientLog WHERE (szUserName || ',' || szDecrInfo || ',' || szDevName || ',' "
           "|| szChnlName || ',' || szNote) LIKE '%' || ? || '%')";
  }
  // Offset first, then row count: 10,000 rows give "limit 5000,100", or "limit 500,100" with the
  // keyword. A count yields a single row, so it takes no limit.
  if (c.bPaged && !c.bCount) sql += " limit " + std::to_string(PageOffset(nRows, c)) + ",100";
  return sql;
}

// One listing or count through the component; returns the rows it gave.
long long RunLogdb(Movrel::IClientLogSearchComponent* pLog, int nRows, const Case& c, double* pMs) {
  // Built before the clock starts, so filling the map is not part of the figure.
  const Movrel::LogCodeMap codes = AllCodes();
  const char* szKeyword = c.bKeyword ? "dock" : nullptr;
  long long nReturned = 0;
  const int64_t t0 = NowNs();
  if (c.bCount) {
    int n = 0;
    pLog->GetClientLogCount(1, INT64_MAX, szKeyword, &codes, &n);
    *pMs = static_cast<double>(NowNs() - t0) / 1e6;
    return n;
  }
  Movrel::ClientLogResultMap results;
  pLog->QueryClientLog(1, INT64_MAX, szKeyword, &codes, c.bPaged ? PageOffset(nRows, c) : 0, c.bPaged ? 100 : 0,
                       &results);
  *pMs = static_cast<double>(NowNs() - t0) / 1e6;
  // Counting and freeing the records come after the time is taken, here and in RunRaw.
  nReturned = static_cast<long long>(results.size());
  Free(results);
  return nReturned;
}

// The same statement stepped by hand, filling the same records into the same map.
long long RunRaw(sqlite3* pDb, int nRows, const Case& c, double* pMs) {
  const std::string sql = Statement(nRows, c);
  const int64_t t0 = NowNs();
  sqlite3_stmt* p = nullptr;
  // Preparing and finalising fall inside the timed span; composing the SQL text does not.
  sqlite3_prepare_v2(pDb, sql.c_str(), -1, &p, nullptr);
  if (c.bKeyword) sqlite3_bind_text(p, 1, "dock", -1, SQLITE_STATIC);
  if (c.bCount) {
    long long n = sqlite3_step(p) == SQLITE_ROW ? sqlite3_column_int(p, 0) : 0;
    sqlite3_finalize(p);
    *pMs = static_cast<double>(NowNs() - t0) / 1e6;
    return n;
  }
  Movrel::ClientLogResultMap results;
  int nKey = 0;
  auto text = [p](char* dst, int nWidth, int nCol) {
    // SQLite's text pointer is good only until the next step, so the text is copied out at once.
    vorn::VStr::strcpy_x(dst, nWidth, reinterpret_cast<const char*>(sqlite3_column_text(p, nCol)));
  };
  while (sqlite3_step(p) == SQLITE_ROW) {
    Movrel::ClientLogInfo* r = new Movrel::ClientLogInfo;
    r->nID = sqlite3_column_int(p, 0);
    // The widths here and below are written by hand and must not exceed the arrays in
    // ClientLogInfo.
    text(r->szUserName, 64, 1);
    r->nOperTime = sqlite3_column_int64(p, 2);
    r->nLogType = sqlite3_column_int(p, 3);
    text(r->szLogType, 64, 4);
    r->nDecrInfo = sqlite3_column_int(p, 5);
    text(r->szDecrInfo, 64, 6);
    text(r->szDevID, 32, 7);
    text(r->szDevName, 256, 8);
    r->nDevType = sqlite3_column_int(p, 9);
    text(r->szDevType, 64, 10);
    text(r->szChnlID, 32, 11);
    text(r->szChnlName, 256, 12);
    text(r->szNote, 256, 13);
    // Keys rise from 0, so the end is always the right hint and each insertion avoids a tree
    // search. The map's pointer is now the only one to the record until Free.
    results.emplace_hint(results.end(), nKey++, r);
  }
  sqlite3_finalize(p);
  *pMs = static_cast<double>(NowNs() - t0) / 1e6;
  const long long nReturned = static_cast<long long>(results.size());
  Free(results);
  return nReturned;
}

// Takes a copy, so the caller's order is kept. The list must not be empty; with 5 rounds the
// result is element 2 after sorting.
double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The library and raw SQLite take turns on the same store; each figure is the median of its rounds,
// after one round of each to warm the caches.
void BM_Query(benchmark::State& state) {
  const int nRows = static_cast<int>(state.range(0));
  const Case c = CaseOf(state);
  const SizedStore& store = StoreOf(nRows);
  // Fewer rounds on larger stores to bound the run time; each number is odd, so the median is a
  // measured round.
  const int nRounds = nRows >= 1000000 ? 5 : nRows >= 100000 ? 7 : 15;
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  Movrel::IClientLogSearchComponent* pLog = Movrel::CClientLogSearchImp::CreateClientLogSearchComponent(pHandler);
  pLog->SetLogDBHandler(pHandler);
  // CLogDBHandler joins directory and name without a separator, hence the form with a slash. Its
  // default name "LogDB" leads to the file StoreOf wrote.
  pLog->OpenLogDB(store.pDir->slash().c_str(), nullptr);
  // A second connection to the same file, open alongside the library's through all the rounds.
  sqlite3* pDb = OpenRaw(store.path, true);
  for (auto _ : state) {
    std::vector<double> logdb, raw;
    long long nRowsLogdb = 0, nRowsRaw = 0;
    double dMs = 0;
    RunLogdb(pLog, nRows, c, &dMs);
    RunRaw(pDb, nRows, c, &dMs);
    for (int r = 0; r < nRounds; ++r) {
      nRowsLogdb = RunLogdb(pLog, nRows, c, &dMs);
      logdb.push_back(dMs);
      nRowsRaw = RunRaw(pDb, nRows, c, &dMs);
      raw.push_back(dMs);
    }
    // Compares the row counts of the last round; a mismatch would mean the two times measure
    // different work.
    if (nRowsLogdb != nRowsRaw) state.SkipWithError("the library and raw SQLite gave different rows");
    // For example, query.10000.3 is the paged keyword listing at 10,000 rows.
    const std::string name = "query." + std::to_string(nRows) + "." + std::to_string(state.range(1));
    state.counters["rows"] = static_cast<double>(nRowsLogdb);
    state.counters["logdb_ms"] = MedianOf(logdb);
    state.counters["raw_ms"] = MedianOf(raw);
    Publish(name + ".logdb.ms", MedianOf(logdb));
    Publish(name + ".raw.ms", MedianOf(raw));
    Publish(name + ".rows", static_cast<double>(nRowsLogdb));
  }
  sqlite3_close(pDb);
  // The component goes before the handler it was given.
  Movrel::CClientLogSearchImp::DestoryClientLogSearchComponent();
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
}

void QueryArgs(benchmark::internal::Benchmark* b) {
  for (int nRows : {10000, 100000, 1000000}) {
    // Cases 6 and 7, a paged count, would only repeat 4 and 5, since paging is ignored when
    // counting.
    for (int nCase : {0, 1, 2, 3, 4, 5}) b->Args({nRows, nCase});  // bit 0 keyword, 1 paged, 2 count
  }
}

}  // namespace

// One iteration is enough because the rounds are repeated inside it. The benchmark's own time
// covers both contenders and the warm-up, so the counters carry the comparison.
BENCHMARK(BM_Query)->Apply(QueryArgs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace logdb_bench
