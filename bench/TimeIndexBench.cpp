// What an index on the time would do to the library's questions: the listing's and the count's
// statements over the last hour and over the whole range, with and without an index on
// (nOperTime, nDecrInfo), through the library (its texts as they stand) and through a raw
// connection of the same engine with " ORDER BY nID" added, the order the listing promises; the
// order the listing returns; and the cost of writing with the index.
//
//   logdb_time_index_bench --make STORE.db ENTRIES [--shuffled]
//   logdb_time_index_bench STORE.db [--writes N]
// --make writes a plain store through the library's open and fills it in one statement: one entry
// every three seconds, every event, the newest "now"; --shuffled gives the times in an order other
// than the ids' (as a clock set back, or entries imported out of order, leave them).
// Prints one line per figure: name, index, milliseconds (median of the repeats).
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

const char kIndexSql[] = "CREATE INDEX IF NOT EXISTS ClientLogTime ON ClientLog(nOperTime, nDecrInfo)";
const int kRepeats = 5;

double MedianMs(const std::function<void()>& fn) {
  fn();  // the first call reads the pages in; the repeats are what a host's paging sees
  std::vector<int64_t> times;
  for (int i = 0; i < kRepeats; ++i) {
    const int64_t t0 = logdb_bench::NowNs();
    fn();
    times.push_back(logdb_bench::NowNs() - t0);
  }
  std::sort(times.begin(), times.end());
  return static_cast<double>(times[times.size() / 2]) / 1e6;
}

bool Exec(sqlite3* pDb, const std::string& sql) { return sqlite3_exec(pDb, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

long long QueryInt(sqlite3* pDb, const std::string& sql) {
  sqlite3_stmt* pStmt = nullptr;
  long long n = -1;
  if (sqlite3_prepare_v2(pDb, sql.c_str(), -1, &pStmt, nullptr) == SQLITE_OK && sqlite3_step(pStmt) == SQLITE_ROW) {
    n = sqlite3_column_int64(pStmt, 0);
  }
  sqlite3_finalize(pStmt);
  return n;
}

// Steps through every row of sql; returns the rows and whether their nIDs came ascending.
std::pair<long long, bool> Scan(sqlite3* pDb, const std::string& sql) {
  sqlite3_stmt* pStmt = nullptr;
  long long nRows = 0, nLast = -1;
  bool bAscending = true;
  if (sqlite3_prepare_v2(pDb, sql.c_str(), -1, &pStmt, nullptr) != SQLITE_OK) return {-1, false};
  while (sqlite3_step(pStmt) == SQLITE_ROW) {
    const long long nID = sqlite3_column_int64(pStmt, 0);
    bAscending = bAscending && nID > nLast;
    nLast = nID;
    for (int c = 1; c < 14; ++c) (void)sqlite3_column_text(pStmt, c);
    ++nRows;
  }
  sqlite3_finalize(pStmt);
  return {nRows, bAscending};
}

std::string Plan(sqlite3* pDb, const std::string& sql) {
  sqlite3_stmt* pStmt = nullptr;
  std::string plan;
  if (sqlite3_prepare_v2(pDb, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &pStmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(pStmt) == SQLITE_ROW) {
      if (!plan.empty()) plan += "; ";
      plan += reinterpret_cast<const char*>(sqlite3_column_text(pStmt, 3));
    }
  }
  sqlite3_finalize(pStmt);
  return plan;
}

struct Question {
  const char* szName;
  bool bCount;
  bool bLastHour;
  bool bOneCode;  // code 3 alone, else all 18
};

const Question kQuestions[] = {
    {"count, last hour", true, true, false},
    {"count, whole range", true, false, false},
    {"listing of one event, last hour", false, true, true},
    {"listing, whole range", false, false, false},
};

std::string Statement(const Question& q, long long nFrom, long long nTo, bool bOrderById) {
  std::string codes = "(3)";
  if (!q.bOneCode) {
    codes = "(1";
    for (int i = 2; i <= 18; ++i) codes += "," + std::to_string(i);
    codes += ")";
  }
  std::string sql = std::string(q.bCount ? "SELECT count(*)" : "SELECT *") + " FROM ClientLog WHERE nOperTime >= " +
                    std::to_string(nFrom) + " AND nOperTime <= " + std::to_string(nTo) + " AND nDecrInfo IN " + codes;
  if (bOrderById && !q.bCount) sql += " ORDER BY nID";
  return sql;
}

// The library's own call for a question, on an opened handler.
void AskLibrary(Movrel::ILogDBHandler* pHandler, const Question& q, long long nFrom, long long nTo) {
  Movrel::LogCodeMap codes;
  if (q.bOneCode) {
    codes[0] = 3;
  } else {
    for (int i = 1; i <= 18; ++i) codes[i] = i;
  }
  if (q.bCount) {
    int nCount = 0;
    pHandler->GetClientLogCount(nFrom, nTo, nullptr, &codes, &nCount);
  } else {
    Movrel::ClientLogResultMap results;
    pHandler->QueryClientLog(nFrom, nTo, nullptr, &codes, 0, 0, &results);
    for (auto& e : results) delete e.second;
  }
}

// Entries written one statement each, as the worker writes them, into a new store with or without
// the index; ms for all.
double WriteMs(const std::string& dir, bool bIndex, int nWrites) {
  const std::string path = dir + (bIndex ? "write-indexed.db" : "write-plain.db");
  std::remove(path.c_str());
  sqlite3* pDb = logdb_bench::OpenRaw(path, true);
  if (bIndex) Exec(pDb, kIndexSql);
  sqlite3_stmt* pStmt = nullptr;
  sqlite3_prepare_v2(pDb, logdb_bench::kInsertSql, -1, &pStmt, nullptr);
  const int64_t t0 = logdb_bench::NowNs();
  for (int i = 1; i <= nWrites; ++i) {
    const Movrel::ClientLogInfo r = logdb_bench::SampleEntry(1700000000 + i, 1 + i % 18);
    logdb_bench::BindEntry(pStmt, r);
    sqlite3_step(pStmt);
    sqlite3_reset(pStmt);
  }
  const double dMs = static_cast<double>(logdb_bench::NowNs() - t0) / 1e6;
  sqlite3_finalize(pStmt);
  sqlite3_close(pDb);
  return dMs;
}

bool MakeStore(const std::string& path, long long nEntries, bool bShuffled) {
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  std::string name = path.substr(dir.size());
  name = name.substr(0, name.size() - 3);
  std::remove(path.c_str());
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  const int nOpen = pHandler->OpenLogDB(dir.c_str(), name.c_str(), 0);
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
  if (nOpen != 0) return false;
  sqlite3* pDb = logdb_bench::OpenRaw(path, true);
  const long long nFirst = 1767225600 - nEntries * 3;  // the newest entry at 2026-01-01
  // Shuffled: entry i takes the time of entry (i * 7919) mod n, a permutation for n prime to 7919.
  const std::string slot = bShuffled ? "((i * 7919) % " + std::to_string(nEntries) + ")" : "i";
  const bool bOk = Exec(pDb, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                 std::to_string(nEntries) +
                                 ") INSERT INTO ClientLog SELECT i, 'operator' || (i % 4), " + std::to_string(nFirst) +
                                 " + " + slot +
                                 " * 3, 2, 'operate log', i % 18 + 1, 'event', 'DEV-' || (i % 6), 'Lobby NVR', 2, "
                                 "'nvr', 'DEV-CH0' || (i % 4), 'Channel ' || (i % 4), CASE i % 5 WHEN 0 THEN "
                                 "'motion in zone ' || (i % 7) ELSE '' END FROM n") &&
                   Exec(pDb, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(pDb);
  return bOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--make") == 0) {
    return MakeStore(argv[2], std::atoll(argv[3]), argc >= 5 && std::strcmp(argv[4], "--shuffled") == 0) ? 0 : 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s STORE.db [--writes N]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  int nWrites = 0;
  if (argc >= 4 && std::strcmp(argv[2], "--writes") == 0) nWrites = std::atoi(argv[3]);
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  std::string name = path.substr(dir.size());
  name = name.substr(0, name.size() - 3);  // without ".db"

  for (bool bIndex : {false, true}) {
    const char* szIndex = bIndex ? "index" : "none";
    sqlite3* pRaw = logdb_bench::OpenRaw(path, true);
    Exec(pRaw, bIndex ? kIndexSql : "DROP INDEX IF EXISTS ClientLogTime");
    Exec(pRaw, "PRAGMA wal_checkpoint(TRUNCATE)");
    const long long nTo = QueryInt(pRaw, "SELECT max(nOperTime) FROM ClientLog");
    const long long nHour = nTo - 3600;
    std::FILE* pFile = std::fopen(path.c_str(), "rb");
    std::fseek(pFile, 0, SEEK_END);
    std::printf("file bytes|%s|%ld\n", szIndex, std::ftell(pFile));
    std::fclose(pFile);

    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    if (pHandler->OpenLogDB(dir.c_str(), name.c_str(), 0) != 0) {
      std::fprintf(stderr, "the store does not open\n");
      return 1;
    }
    for (const Question& q : kQuestions) {
      const long long nFrom = q.bLastHour ? nHour : 1;
      std::printf("library %s|%s|%.2f\n", q.szName, szIndex, MedianMs([&] { AskLibrary(pHandler, q, nFrom, nTo); }));
      for (bool bOrder : {false, true}) {
        if (bOrder && q.bCount) continue;
        const std::string sql = Statement(q, nFrom, nTo, bOrder);
        std::printf("raw %s%s|%s|%.2f\n", q.szName, bOrder ? " ORDER BY nID" : "", szIndex,
                    MedianMs([&] { Scan(pRaw, sql); }));
        std::printf("plan %s%s|%s|%s\n", q.szName, bOrder ? " ORDER BY nID" : "", szIndex, Plan(pRaw, sql).c_str());
        if (!q.bCount) {
          const auto scan = Scan(pRaw, sql);
          std::printf("order %s%s|%s|%lld rows, %s\n", q.szName, bOrder ? " ORDER BY nID" : "", szIndex, scan.first,
                      scan.second ? "ascending nID" : "NOT in nID order");
        }
      }
    }
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
    sqlite3_close(pRaw);
    if (nWrites > 0) std::printf("writing %d entries|%s|%.2f\n", nWrites, szIndex, WriteMs(dir, bIndex, nWrites));
  }
  return 0;
}
