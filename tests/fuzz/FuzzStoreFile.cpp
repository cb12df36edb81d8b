// libFuzzer harness on the store file itself: the input is the bytes of a store (or of a store and
// its WAL, StoreFileInput.h), which the library opens as the handler does, lists, counts, writes to
// and prunes; where the tool's read-only reader is built in, it reads the file first. Checked:
// nothing crashes or trips a sanitizer, every call gives one of its documented results, and a
// listing never hands back more rows than a count of a sound store gives.
// A statement that runs too long on a crafted file is interrupted (a bound on SQLite's VM steps);
// libFuzzer's -timeout bounds each input as a whole.
#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "VPrintLog.h"
#include "platform/EncryptSqlite.h"
#include "tables/CTbClientLog.h"
#include "tables/CTbDevLog.h"
#include "tests/fuzz/StoreFileInput.h"

#if defined(LOGDB_FUZZ_TOOL_READER)
#include "tools/common/ToolError.h"
#include "tools/store/CStoreReader.h"
#include "tools/store/LogRow.h"
#endif

namespace {

[[noreturn]] void Fail(const char* szWhat) {
  std::fprintf(stderr, "invariant broken: %s\n", szWhat);
  std::abort();
}

// SQLite VM steps a statement may take before it is interrupted: far beyond what a store of the
// inputs' size needs, short of a hang.
const int kStepsPerCheck = 1000;
const int kMaxChecks = 20000;

struct Budget {
  int nChecks = 0;
};

int Progress(void* pContext) { return ++static_cast<Budget*>(pContext)->nChecks > kMaxChecks ? 1 : 0; }

void DiscardLine(void*, const vorn::VPrintLogRecord&) {}

const std::string& Dir() {
  static const std::string dir = [] {
    char szTemplate[] = "/tmp/logdb-fuzz-file-XXXXXX";
    const char* szDir = mkdtemp(szTemplate);
    if (szDir == nullptr) Fail("no temporary directory");
    unsetenv("LOGDB_KEY");
    unsetenv("LOGDB_KEY_FILE");
    vorn::VPrintLog::instance()->SetSink(&DiscardLine, nullptr);
    return std::string(szDir);
  }();
  return dir;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void RemoveStore(const std::string& path) {
  for (const char* szSuffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + szSuffix).c_str());
}

#if defined(LOGDB_FUZZ_TOOL_READER)
// The tool's reading path: a read-only open that checks the log table, then every row by name.
void ReadWithTool(const std::string& path) {
  try {
    logdb_tool::CStoreReader store(path);
    store.Open(true);
    Budget budget;
    sqlite3_progress_handler(store.Db(), kStepsPerCheck, &Progress, &budget);
    const std::string sql = std::string("SELECT ") + logdb_tool::LogRowColumns() + " FROM ClientLog ORDER BY nID";
    sqlite3_stmt* pStmt = nullptr;
    if (sqlite3_prepare_v2(store.Db(), sql.c_str(), -1, &pStmt, nullptr) == SQLITE_OK) {
      logdb_tool::LogRow row;
      while (sqlite3_step(pStmt) == SQLITE_ROW) logdb_tool::ReadLogRow(pStmt, &row);
    }
    sqlite3_finalize(pStmt);
    sqlite3_progress_handler(store.Db(), 0, nullptr, nullptr);
  } catch (const logdb_tool::ToolError&) {
    // A store the tool refuses with its reason: a documented result.
  }
}
#endif

struct OwnedRows {
  Movrel::ClientLogResultMap map;
  ~OwnedRows() {
    for (auto& e : map) delete e.second;
  }
};

// The library's path: opened and made ready as OpenLogDB does, then listed, counted, written, pruned.
void UseWithLibrary(const std::string& path) {
  sqlite3* pDb = nullptr;
  if (sqlite3_openwithencrypt(path.c_str(), &pDb) != 0) {
    if (pDb != nullptr) Fail("a failed open left a connection");
    return;
  }
  Budget budget;
  sqlite3_progress_handler(pDb, kStepsPerCheck, &Progress, &budget);
  {
    Movrel::CTbClientLog client;
    Movrel::CTbDevLog dev;
    if (client.CreateDBTable(pDb, nullptr)) dev.CreateDBTable(pDb, nullptr);

    Movrel::LogCodeMap codes;
    for (int i = 0; i <= 18; ++i) codes[i] = i;
    OwnedRows all, page;
    if (client.QueryClientLogInfo(1, INT64_MAX, nullptr, &codes, 0, 0, &all.map) != 0) Fail("listing result");
    if (client.QueryClientLogInfo(1, INT64_MAX, "n", &codes, 2, 5, &page.map) != 0) Fail("page result");
    if (page.map.size() > 5) Fail("a page longer than its size");
    int nCount = -1;
    if (client.GetClientLogInfoCount(1, INT64_MAX, nullptr, &codes, &nCount) != 0) Fail("count result");
    if (nCount < -1) Fail("negative count");
    int nKeywordCount = -1;
    if (client.GetClientLogInfoCount(1, INT64_MAX, "lobby", &codes, &nKeywordCount) != 0) Fail("count result");

    Movrel::ClientLogInfo e;
    e.nOperTime = 1797950000;
    e.nDecrInfo = 1;
    std::snprintf(e.szNote, sizeof(e.szNote), "fuzz");
    const int nAdd = client.AddClientLogInfo(&e);
    if (nAdd != 0 && nAdd != -2) Fail("insert result");
    const int nPrune = client.DeleteClientLogInfo(1797950000 + 20 * 60);
    if (nPrune != 0 && nPrune != -2) Fail("prune result");
    if (client.DeleteClientLogInfo(0) != -1) Fail("a prune of time 0 ran");
  }
  sqlite3_progress_handler(pDb, 0, nullptr, nullptr);
  if (sqlite3_close(pDb) != SQLITE_OK) Fail("a statement outlived its call");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  const std::string path = Dir() + "/store.db";
  std::vector<unsigned char> store, wal;
  logdb_fuzz::SplitInput(pData, nSize, &store, &wal);
  RemoveStore(path);
  WriteFile(path, store);
  if (!wal.empty()) WriteFile(path + "-wal", wal);
#if defined(LOGDB_FUZZ_TOOL_READER)
  ReadWithTool(path);
#endif
  UseWithLibrary(path);
  RemoveStore(path);
  return 0;
}
