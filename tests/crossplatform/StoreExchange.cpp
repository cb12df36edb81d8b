// Writes, checks and crash-leaves log stores through the library's opener and tables. Built for Linux
// and for Windows, so that a store made on one system is proved to open on the other
// (run-exchange.sh drives it).
//   store_exchange write PATH COUNT   makes a store of entries 1..COUNT and closes it
//   store_exchange crash PATH COUNT   commits entries 1..COUNT into the WAL (no checkpoint), writes
//                                     more in a transaction it never commits, prints "ready" and waits
//                                     to be killed
//   store_exchange check PATH COUNT   opens the store read-only, then read-write as the library does,
//                                     and requires exactly entries 1..COUNT, the file intact and
//                                     encrypted exactly when a key is set
// The key is LOGDB_KEY, as for the library. Exit 0 on success; 1 with the reason on stderr.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VStr.h"
#include "platform/EncryptSqlite.h"
#include "tables/CTbClientLog.h"

namespace {

using Movrel::ClientLogInfo;

const int64_t kTimeBase = 1700000000000LL;  // wider than 32 bits, so the integer's bytes cross too
const int kUncommitted = 400;

// Closes the connection on every way out.
class CConnection {
 public:
  CConnection() = default;
  ~CConnection() { sqlite3_close(m_pDb); }
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;
  sqlite3** out() { return &m_pDb; }
  sqlite3* get() const { return m_pDb; }

 private:
  sqlite3* m_pDb = nullptr;
};

// Entry i as every side writes and expects it: numbers and texts that show a byte out of place, UTF-8
// included.
ClientLogInfo Entry(int i) {
  ClientLogInfo e;
  e.nOperTime = kTimeBase + i;
  e.nLogType = 2;
  vorn::VStr::strcpy_x(e.szLogType, sizeof(e.szLogType), "operate log");
  e.nDecrInfo = 1 + i % 3;
  vorn::VStr::strcpy_x(e.szDecrInfo, sizeof(e.szDecrInfo), "event");
  std::snprintf(e.szUserName, sizeof(e.szUserName), "user%d", i);
  std::snprintf(e.szDevID, sizeof(e.szDevID), "DEV-%04d", i);
  std::snprintf(e.szDevName, sizeof(e.szDevName), "Cam\xC3\xA9ra \xE5\x8C\x97\xE9\x96\x80 %d", i);
  e.nDevType = 2;
  vorn::VStr::strcpy_x(e.szDevType, sizeof(e.szDevType), "nvr");
  std::snprintf(e.szChnlID, sizeof(e.szChnlID), "CH-%02d", i % 16);
  std::snprintf(e.szChnlName, sizeof(e.szChnlName), "Entrance %d", i);
  std::snprintf(e.szNote, sizeof(e.szNote), "note %d \xE2\x9C\x93 %s", i, std::string(100 + i % 50, 'n').c_str());
  return e;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "store_exchange: %s\n", why.c_str());
  return 1;
}

bool KeySet() {
  const char* szKey = std::getenv("LOGDB_KEY");
  return szKey != nullptr && *szKey != '\0';
}

bool Exec(sqlite3* pDb, const char* szSql) { return sqlite3_exec(pDb, szSql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::string QueryText(sqlite3* pDb, const char* szSql) {
  sqlite3_stmt* pStmt = nullptr;
  std::string result = "<no answer>";
  if (sqlite3_prepare_v2(pDb, szSql, -1, &pStmt, nullptr) == SQLITE_OK && sqlite3_step(pStmt) == SQLITE_ROW) {
    const unsigned char* p = sqlite3_column_text(pStmt, 0);
    result = p ? reinterpret_cast<const char*>(p) : "<null>";
  }
  sqlite3_finalize(pStmt);
  return result;
}

// Writes entries nFirst..nLast; the failing entry's number in the message.
int WriteEntries(Movrel::CTbClientLog* pTable, int nFirst, int nLast) {
  for (int i = nFirst; i <= nLast; ++i) {
    const ClientLogInfo e = Entry(i);
    if (pTable->AddClientLogInfo(&e) != 0) return Fail("entry " + std::to_string(i) + " was not written");
  }
  return 0;
}

int Write(const char* szPath, int nCount) {
  CConnection db;
  if (sqlite3_openwithencrypt(szPath, db.out()) != 0) return Fail(std::string("cannot create ") + szPath);
  Movrel::CTbClientLog table;
  if (!table.CreateDBTable(db.get(), nullptr)) return Fail("tables not ready");
  if (const int rc = WriteEntries(&table, 1, nCount)) return rc;
  std::printf("written %d\n", nCount);
  return 0;
}

int Crash(const char* szPath, int nCount) {
  CConnection db;
  if (sqlite3_openwithencrypt(szPath, db.out()) != 0) return Fail(std::string("cannot create ") + szPath);
  Movrel::CTbClientLog table;
  if (!table.CreateDBTable(db.get(), nullptr)) return Fail("tables not ready");
  // Every commit stays in the WAL, and the open transaction spills its pages there too: the reader
  // has to recover the committed frames and drop the rest.
  if (QueryText(db.get(), "PRAGMA journal_mode") != "wal") return Fail("the store is not in WAL mode");
  if (!Exec(db.get(), "PRAGMA wal_autocheckpoint = 0") || !Exec(db.get(), "PRAGMA cache_size = 8")) {
    return Fail("cannot hold the WAL");
  }
  if (const int rc = WriteEntries(&table, 1, nCount)) return rc;
  if (!Exec(db.get(), "BEGIN")) return Fail("cannot begin");
  if (const int rc = WriteEntries(&table, nCount + 1, nCount + kUncommitted)) return rc;
  std::printf("ready\n");
  std::fflush(stdout);
  // Killed from here on; a writer nobody kills gives up after a minute rather than living on.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return Fail("nobody killed the writer");
}

// The listed record against the one written.
std::string Compare(const ClientLogInfo& got, const ClientLogInfo& want) {
  struct Text {
    const char* szName;
    const char* szGot;
    const char* szWant;
  };
  const Text texts[] = {{"szUserName", got.szUserName, want.szUserName}, {"szLogType", got.szLogType, want.szLogType},
                        {"szDecrInfo", got.szDecrInfo, want.szDecrInfo}, {"szDevID", got.szDevID, want.szDevID},
                        {"szDevName", got.szDevName, want.szDevName},    {"szDevType", got.szDevType, want.szDevType},
                        {"szChnlID", got.szChnlID, want.szChnlID},       {"szChnlName", got.szChnlName, want.szChnlName},
                        {"szNote", got.szNote, want.szNote}};
  for (const Text& t : texts) {
    if (std::strcmp(t.szGot, t.szWant) != 0) return std::string(t.szName) + " is '" + t.szGot + "', not '" + t.szWant + "'";
  }
  if (got.nLogType != want.nLogType || got.nDecrInfo != want.nDecrInfo || got.nDevType != want.nDevType) {
    return "a code differs";
  }
  return "";
}

// Lists and counts the store on an open connection: exactly entries 1..nCount.
int ListAndCount(sqlite3* pDb, const char* szHow, int nCount) {
  const std::string how = std::string(" (") + szHow + ")";
  Movrel::CTbClientLog table;
  if (!table.CreateDBTable(pDb, nullptr)) return Fail("tables not ready" + how);
  const Movrel::LogCodeMap codes = {{0, 1}, {1, 2}, {2, 3}};
  int nCounted = -1;
  table.GetClientLogInfoCount(kTimeBase, kTimeBase + 1000000, nullptr, &codes, &nCounted);
  if (nCounted != nCount) return Fail("counted " + std::to_string(nCounted) + ", expected " + std::to_string(nCount) + how);
  int nFound = -1;
  table.GetClientLogInfoCount(kTimeBase, kTimeBase + 1000000, "\xE5\x8C\x97\xE9\x96\x80", &codes, &nFound);
  if (nFound != nCount) return Fail("a UTF-8 keyword found " + std::to_string(nFound) + how);

  Movrel::ClientLogResultMap rows;
  table.QueryClientLogInfo(kTimeBase, kTimeBase + 1000000, nullptr, &codes, 0, 0, &rows);
  std::string problem;
  if (static_cast<int>(rows.size()) != nCount) problem = "listed " + std::to_string(rows.size()) + " entries";
  std::vector<bool> bSeen(static_cast<size_t>(nCount) + 1, false);
  for (const auto& row : rows) {
    const ClientLogInfo& got = *row.second;
    const int64_t i = got.nOperTime - kTimeBase;
    if (!problem.empty()) break;
    if (i < 1 || i > nCount || bSeen[i]) {
      problem = "unexpected entry at time " + std::to_string(got.nOperTime);
    } else if (got.nID != i) {
      problem = "entry " + std::to_string(i) + " has id " + std::to_string(got.nID);
    } else {
      bSeen[i] = true;
      const std::string diff = Compare(got, Entry(static_cast<int>(i)));
      if (!diff.empty()) problem = "entry " + std::to_string(i) + ": " + diff;
    }
  }
  for (auto& row : rows) delete row.second;
  if (!problem.empty()) return Fail(problem + how);
  const std::string integrity = QueryText(pDb, "PRAGMA integrity_check");
  if (integrity != "ok") return Fail("integrity check: " + integrity + how);
  return 0;
}

int Check(const char* szPath, int nCount) {
  char szHeader[16] = {0};
  std::ifstream(szPath, std::ios::binary).read(szHeader, sizeof(szHeader));
  const bool bPlainHeader = std::memcmp(szHeader, "SQLite format 3", 16) == 0;
  if (bPlainHeader == KeySet()) return Fail(KeySet() ? "a key is set, yet the file is plain" : "the file is not a plain store");
  {
    // As a reader of a received file opens it: nothing is changed, the WAL is read as it lies.
    CConnection db;
    if (sqlite3_openwithencrypt_readonly(szPath, db.out()) != 0) return Fail("the read-only open failed");
    if (const int rc = ListAndCount(db.get(), "read-only", nCount)) return rc;
  }
  // As the library opens it: the WAL is taken over, checkpointed at the close.
  CConnection db;
  if (sqlite3_openwithencrypt(szPath, db.out()) != 0) return Fail("the open failed");
  if (const int rc = ListAndCount(db.get(), "read-write", nCount)) return rc;
  std::printf("checked %d\n", nCount);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: store_exchange write|crash|check PATH COUNT");
  const std::string command = argv[1];
  const int nCount = std::atoi(argv[3]);
  if (nCount < 1) return Fail("COUNT must be at least 1");
  if (command == "write") return Write(argv[2], nCount);
  if (command == "crash") return Crash(argv[2], nCount);
  if (command == "check") return Check(argv[2], nCount);
  return Fail("unknown command " + command);
}
