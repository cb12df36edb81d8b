// libFuzzer harness: arbitrary records into a real store, arbitrary listings and counts, and the
// invariants checked after each step:
//   - nothing crashes and every result is a documented one;
//   - a listing or count changes no row;
//   - a count equals the size of the unpaged listing with the same filter, and a page is the
//     slice of it that SQLite's LIMIT rules give;
//   - a stored text comes back byte for byte, cut to its width - 1;
//   - a prune leaves no row at or before its time.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/EncryptSqlite.h"
#include "tables/CTbClientLog.h"

namespace {

[[noreturn]] void Fail(const char* szWhat) {
  std::fprintf(stderr, "invariant broken: %s\n", szWhat);
  std::abort();
}

struct Store {
  std::string dir;
  sqlite3* pDb = nullptr;
  Movrel::CTbClientLog table;

  Store() {
    char szTemplate[] = "/tmp/logdb-fuzz-XXXXXX";
    dir = mkdtemp(szTemplate);
    unsetenv("LOGDB_KEY");
    if (sqlite3_openwithencrypt((dir + "/fuzz.db").c_str(), &pDb) != 0) Fail("open");
    // Durability is not what is fuzzed here; speed is what finds bugs.
    sqlite3_exec(pDb, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr);
    if (!table.CreateDBTable(pDb, nullptr)) Fail("tables");
  }
  long long Int(const std::string& sql) const {
    sqlite3_stmt* pStmt = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(pDb, sql.c_str(), -1, &pStmt, nullptr) == SQLITE_OK && sqlite3_step(pStmt) == SQLITE_ROW) {
      n = sqlite3_column_int64(pStmt, 0);
    }
    sqlite3_finalize(pStmt);
    return n;
  }
};

Store& TheStore() {
  static Store* pStore = new Store;  // lives for the whole run
  return *pStore;
}

struct Owned {
  Movrel::ClientLogResultMap map;
  ~Owned() {
    for (auto& e : map) delete e.second;
  }
};

int64_t PickTime(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return INT64_MIN;
    case 1: return INT64_MAX;
    case 2: return 0;
    case 3: return fdp.ConsumeIntegralInRange<int64_t>(-3, 3);
    case 4: return fdp.ConsumeIntegralInRange<int64_t>(1, 1000);
    default: return fdp.ConsumeIntegral<int64_t>();
  }
}

int PickCode(FuzzedDataProvider& fdp) {
  return fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int>(0, 20) : fdp.ConsumeIntegral<int>();
}

void FillText(FuzzedDataProvider& fdp, char* pField, size_t nWidth) {
  // Any bytes, up to the whole width, with or without a terminator.
  const std::vector<uint8_t> bytes = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, nWidth));
  std::memset(pField, 0, nWidth);
  if (!bytes.empty()) std::memcpy(pField, bytes.data(), bytes.size());
}

// What a field stores: its bytes up to the first NUL, at most width - 1 of them.
std::string Expected(const char* pField, size_t nWidth) {
  const void* pEnd = std::memchr(pField, '\0', nWidth - 1);
  return std::string(pField, pEnd ? static_cast<const char*>(pEnd) - pField : nWidth - 1);
}

#define LOGDB_FIELDS(X) \
  X(szUserName) X(szLogType) X(szDecrInfo) X(szDevID) X(szDevName) X(szDevType) X(szChnlID) X(szChnlName) X(szNote)

void Insert(Store& s, FuzzedDataProvider& fdp) {
  Movrel::ClientLogInfo r;
  r.nID = fdp.ConsumeIntegral<int32_t>();
  r.nOperTime = PickTime(fdp);
  r.nLogType = fdp.ConsumeIntegral<int32_t>();
  r.nDecrInfo = PickCode(fdp);
  r.nDevType = fdp.ConsumeIntegral<int32_t>();
#define LOGDB_FILL(f) FillText(fdp, r.f, sizeof(r.f));
  LOGDB_FIELDS(LOGDB_FILL)
  if (s.table.AddClientLogInfo(&r) != 0) Fail("insert refused");
  const long long nNewId = s.Int("SELECT max(nID) FROM ClientLog");

  // Read it back through the listing.
  Owned got;
  const Movrel::LogCodeMap codes = {{0, r.nDecrInfo}};
  s.table.QueryClientLogInfo(r.nOperTime, r.nOperTime, nullptr, &codes, 0, 0, &got.map);
  const Movrel::ClientLogInfo* pRow = nullptr;
  for (const auto& e : got.map) {
    if (e.second->nID == nNewId) pRow = e.second;
  }
  if (pRow == nullptr) Fail("inserted row not listed");
  if (pRow->nOperTime != r.nOperTime || pRow->nLogType != r.nLogType || pRow->nDecrInfo != r.nDecrInfo ||
      pRow->nDevType != r.nDevType) {
    Fail("numbers differ");
  }
#define LOGDB_CHECK(f) \
  if (Expected(r.f, sizeof(r.f)) != std::string(pRow->f)) Fail("text differs: " #f);
  LOGDB_FIELDS(LOGDB_CHECK)
}

void Query(Store& s, FuzzedDataProvider& fdp) {
  const int64_t nStart = PickTime(fdp);
  const int64_t nEnd = fdp.ConsumeBool() ? PickTime(fdp) : nStart;
  Movrel::LogCodeMap codes;
  const int nCodes = fdp.ConsumeIntegralInRange<int>(0, 70);
  for (int i = 0; i < nCodes; ++i) codes[fdp.ConsumeIntegral<int>()] = PickCode(fdp);
  const bool bKeyword = fdp.ConsumeBool();
  const std::string keyword = fdp.ConsumeRandomLengthString(64);
  const char* szKeyword = bKeyword ? keyword.c_str() : nullptr;
  const int nOffset = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int>(-3, 20) : fdp.ConsumeIntegral<int>();
  const int nPage = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int>(-3, 20) : fdp.ConsumeIntegral<int>();

  const int nChangesBefore = sqlite3_total_changes(s.pDb);
  Owned all, page;
  all.map[7] = new Movrel::ClientLogInfo;  // the caller's own entry: never replaced
  Movrel::ClientLogInfo* pMine = all.map[7];
  if (s.table.QueryClientLogInfo(nStart, nEnd, szKeyword, &codes, 0, 0, &all.map) != 0) Fail("listing result");
  if (all.map.at(7) != pMine) Fail("caller's entry replaced");
  const long long nAll = static_cast<long long>(all.map.size()) - 1;
  if (s.table.QueryClientLogInfo(nStart, nEnd, szKeyword, &codes, nOffset, nPage, &page.map) != 0) Fail("page result");
  int nCount = -12345;
  if (s.table.GetClientLogInfoCount(nStart, nEnd, szKeyword, &codes, &nCount) != 0) Fail("count result");
  if (sqlite3_total_changes(s.pDb) != nChangesBefore) Fail("a listing or count changed rows");

  if (nCount == -12345) {
    if (nAll != 0) Fail("count failed where the listing did not");
    return;
  }
  if (nCount != nAll) Fail("count differs from the unpaged listing");
  long long nExpectedPage = nAll;
  if (nPage != 0) {
    const long long nSkip = nOffset > 0 ? nOffset : 0;
    nExpectedPage = nAll > nSkip ? nAll - nSkip : 0;
    if (nPage > 0 && nExpectedPage > nPage) nExpectedPage = nPage;
  }
  if (static_cast<long long>(page.map.size()) != nExpectedPage) Fail("page size");
  if (nStart > nEnd && nAll != 0) Fail("reversed range selected rows");
}

void Prune(Store& s, FuzzedDataProvider& fdp) {
  const int64_t nTime = PickTime(fdp);
  const int rc = s.table.DeleteClientLogInfo(nTime);
  if (nTime <= 0) {
    if (rc != -1) Fail("prune of a time <= 0 ran");
    return;
  }
  if (rc != 0) Fail("prune refused");
  if (s.Int("SELECT count(*) FROM ClientLog WHERE nOperTime <= " + std::to_string(nTime)) != 0) Fail("prune left rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Store& s = TheStore();
  FuzzedDataProvider fdp(data, size);
  for (int nSteps = 0; fdp.remaining_bytes() > 0 && nSteps < 64; ++nSteps) {
    switch (fdp.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: case 1: case 2: case 3: Insert(s, fdp); break;
      case 4: case 5: case 6: case 7: Query(s, fdp); break;
      default: Prune(s, fdp); break;
    }
  }
  if (s.Int("SELECT count(*) FROM ClientLog") > 400) {
    sqlite3_exec(s.pDb, "DELETE FROM ClientLog", nullptr, nullptr, nullptr);
  }
  return 0;
}
