#include "bench/BenchSupport.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/EncryptSqlite.h"

namespace logdb_bench {

namespace {

std::mutex g_publishMutex;
std::map<std::string, double> g_published;

}  // namespace

Movrel::ClientLogInfo SampleEntry(int64_t nTime, int nCode) {
  Movrel::ClientLogInfo r;
  r.nOperTime = nTime;
  r.nLogType = 2;
  std::strcpy(r.szLogType, "operate log");
  r.nDecrInfo = nCode;
  std::strcpy(r.szDecrInfo, "start play");
  std::strcpy(r.szUserName, "operator1");
  std::strcpy(r.szDevID, "NVR-01");
  std::strcpy(r.szDevName, "Lobby NVR");
  r.nDevType = 2;
  std::strcpy(r.szDevType, "nvr");
  std::strcpy(r.szChnlID, "NVR-01-CH02");
  std::strcpy(r.szChnlName, "Reception");
  // One entry in ten carries the other note, so a search for "dock" over times 1 to 100000 finds
  // 10000 rows.
  std::strcpy(r.szNote, nTime % 10 == 0 ? "loading dock motion" : "preset 3");
  return r;
}

// The id is computed inside the statement, starting at 1 in an empty table. That leaves 13
// parameters for 14 columns, numbered as BindEntry binds them.
const char* const kInsertSql =
    "INSERT INTO ClientLog(nID, szUserName, nOperTime, nLogType, szLogType, nDecrInfo, szDecrInfo, szDevID, "
    "szDevName, nDevType, szDevType, szChnlID, szChnlName, szNote) "
    "VALUES((SELECT IFNULL(MAX(nID), 0) + 1 FROM ClientLog), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// SQLITE_STATIC makes SQLite keep pointers into r, so r must stay alive and unchanged until the
// statement has been stepped.
void BindEntry(sqlite3_stmt* p, const Movrel::ClientLogInfo& r) {
  auto text = [p](int i, const char* sz, size_t nWidth) {
    // The length is capped at one less than the field, so a 64-byte field gives at most 63 bytes
    // even if its terminator is missing.
    sqlite3_bind_text(p, i, sz, static_cast<int>(strnlen(sz, nWidth - 1)), SQLITE_STATIC);
  };
  text(1, r.szUserName, sizeof(r.szUserName));
  sqlite3_bind_int64(p, 2, r.nOperTime);
  sqlite3_bind_int(p, 3, r.nLogType);
  text(4, r.szLogType, sizeof(r.szLogType));
  sqlite3_bind_int(p, 5, r.nDecrInfo);
  text(6, r.szDecrInfo, sizeof(r.szDecrInfo));
  text(7, r.szDevID, sizeof(r.szDevID));
  text(8, r.szDevName, sizeof(r.szDevName));
  sqlite3_bind_int(p, 9, r.nDevType);
  text(10, r.szDevType, sizeof(r.szDevType));
  text(11, r.szChnlID, sizeof(r.szChnlID));
  text(12, r.szChnlName, sizeof(r.szChnlName));
  text(13, r.szNote, sizeof(r.szNote));
}

// The caller owns the connection and closes it. Null is returned when the library's opener fails.
sqlite3* OpenRaw(const std::string& path, bool bWal) {
  sqlite3* pDb = nullptr;
  if (bWal) {
    if (sqlite3_openwithencrypt(path.c_str(), &pDb) != 0) return nullptr;
  } else {
    sqlite3_open_v2(path.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_exec(pDb, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);
  }
  sqlite3_exec(pDb,
               "CREATE TABLE IF NOT EXISTS ClientLog(nID BIGINT not null primary key, szUserName varchar(64), "
               "nOperTime BIGINT, nLogType INT, szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), "
               "szDevID varchar(32), szDevName varchar(256), nDevType INT, szDevType varchar(64),szChnlID "
               "varchar(32), szChnlName varchar(256), szNote varchar(256));",
               nullptr, nullptr, nullptr);
  return pDb;
}

// There is no timeout, so enough entries to reach nID must already be queued or written.
void WaitForId(const std::string& path, long long nID) {
  sqlite3* pDb = nullptr;
  sqlite3_open_v2(path.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* pStmt = nullptr;
  sqlite3_prepare_v2(pDb, "SELECT IFNULL(MAX(nID), 0) FROM ClientLog", -1, &pStmt, nullptr);
  for (;;) {
    long long nMax = 0;
    if (sqlite3_step(pStmt) == SQLITE_ROW) nMax = sqlite3_column_int64(pStmt, 0);
    // The reset ends the read transaction; without it the next step would not start a fresh read
    // that sees newly committed rows.
    sqlite3_reset(pStmt);
    if (nMax >= nID) break;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  sqlite3_finalize(pStmt);
  sqlite3_close(pDb);
}

// Sorts the caller's vector in place, and the busy-store benchmark relies on that to read the
// maximum from its back. An empty vector gives zeros.
Latency Percentiles(std::vector<int64_t>& samples) {
  Latency l;
  if (samples.empty()) return l;
  std::sort(samples.begin(), samples.end());
  l.dMedian = static_cast<double>(samples[samples.size() / 2]);
  // With 20 samples the index is 20 * 99 / 100 = 19, the slowest one; with 7500 it is 7425.
  l.dP99 = static_cast<double>(samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]);
  return l;
}

void Publish(const std::string& name, double dValue) {
  std::lock_guard<std::mutex> lock(g_publishMutex);
  // Publishing a name again replaces its earlier value.
  g_published[name] = dValue;
}

std::map<std::string, double> Published() {
  std::lock_guard<std::mutex> lock(g_publishMutex);
  return g_published;
}

}  // namespace logdb_bench
