// The SQLite engine's share of the library's work: listing, counting and sustained writing through
// the handler, on keyed and plain stores, built once per engine (bundled, Debian's SQLCipher) and
// run in turns on the same store files by scripts/bench-engine.sh, which prints the ratios.
//
//   logdb_engine_bench --make-stores DIR   writes DIR/keyed.db and DIR/plain.db (kRows entries each)
//   logdb_engine_bench DIR [benchmark flags]   runs the benchmarks on them
//
// The key of the keyed store is kKey, given through LOGDB_KEY as a host would.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/EncryptSqlite.h"

namespace {

const int kRows = 100000;
const int kWrites = 2000;
const char kKey[] = "engine bench key";

std::string g_dir;  // with a trailing slash

void SetKey(bool bKeyed) {
  if (bKeyed) {
    setenv("LOGDB_KEY", kKey, 1);
  } else {
    unsetenv("LOGDB_KEY");
  }
}

const char* StoreName(bool bKeyed) { return bKeyed ? "keyed" : "plain"; }

Movrel::LogCodeMap AllCodes() {
  Movrel::LogCodeMap m;
  for (int i = 1; i <= 18; ++i) m[i] = i;
  return m;
}

// One store, written in one transaction, then opened once through the handler so that every table
// the library makes is there before any engine reads it.
bool MakeStore(bool bKeyed) {
  const std::string path = g_dir + StoreName(bKeyed) + ".db";
  std::remove(path.c_str());
  SetKey(bKeyed);
  sqlite3* pDb = nullptr;
  if (sqlite3_openwithencrypt(path.c_str(), &pDb) != 0) return false;
  int rc = sqlite3_exec(pDb,
                        "CREATE TABLE ClientLog(nID BIGINT not null primary key, szUserName varchar(64), nOperTime "
                        "BIGINT, nLogType INT, szLogType varchar(64), nDecrInfo INT, szDecrInfo varchar(64), szDevID "
                        "varchar(32), szDevName varchar(256), nDevType INT, szDevType varchar(64),szChnlID "
                        "varchar(32), szChnlName varchar(256), szNote varchar(256)); BEGIN;",
                        nullptr, nullptr, nullptr);
  sqlite3_stmt* pStmt = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(pDb, logdb_bench::kInsertSql, -1, &pStmt, nullptr);
  for (int i = 1; rc == SQLITE_OK && i <= kRows; ++i) {
    Movrel::ClientLogInfo r = logdb_bench::SampleEntry(i, 1 + i % 18);
    if (i % 4 == 0) std::strcpy(r.szUserName, "admin");
    logdb_bench::BindEntry(pStmt, r);
    rc = sqlite3_step(pStmt) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    sqlite3_reset(pStmt);
  }
  sqlite3_finalize(pStmt);
  if (rc == SQLITE_OK) rc = sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(pDb);
  if (rc != SQLITE_OK) return false;

  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  const int nOpen = pHandler->OpenLogDB(g_dir.c_str(), StoreName(bKeyed), 0);
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
  return nOpen == 0;
}

// The handler with one of the stores open, for the read benchmarks; the open (and the key's
// derivation) stays outside the timing.
class OpenStore {
 public:
  explicit OpenStore(bool bKeyed) {
    SetKey(bKeyed);
    m_pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    m_bOpen = m_pHandler != nullptr && m_pHandler->OpenLogDB(g_dir.c_str(), StoreName(bKeyed), 0) == 0;
  }
  ~OpenStore() { Movrel::CLogHandlerInstance::UninitLogDBHandler(); }
  Movrel::ILogDBHandler* get() const { return m_bOpen ? m_pHandler : nullptr; }

 private:
  Movrel::ILogDBHandler* m_pHandler = nullptr;
  bool m_bOpen = false;
};

// range(0): 1 keyed, 0 plain.
void BM_ListAll(benchmark::State& state) {
  OpenStore store(state.range(0) != 0);
  if (store.get() == nullptr) return state.SkipWithError("the store does not open");
  const Movrel::LogCodeMap codes = AllCodes();
  size_t nRows = 0;
  for (auto _ : state) {
    Movrel::ClientLogResultMap results;
    store.get()->QueryClientLog(1, INT64_MAX, nullptr, &codes, 0, 0, &results);
    nRows = results.size();
    for (auto& e : results) delete e.second;
  }
  if (nRows != static_cast<size_t>(kRows)) state.SkipWithError("the listing missed rows");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_Count(benchmark::State& state) {
  OpenStore store(state.range(0) != 0);
  if (store.get() == nullptr) return state.SkipWithError("the store does not open");
  const Movrel::LogCodeMap codes = AllCodes();
  int nCount = 0;
  for (auto _ : state) {
    store.get()->GetClientLogCount(1, INT64_MAX, nullptr, &codes, &nCount);
  }
  if (nCount != kRows) state.SkipWithError("the count is wrong");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_CountKeyword(benchmark::State& state) {
  OpenStore store(state.range(0) != 0);
  if (store.get() == nullptr) return state.SkipWithError("the store does not open");
  const Movrel::LogCodeMap codes = AllCodes();
  int nCount = 0;
  for (auto _ : state) {
    store.get()->GetClientLogCount(1, INT64_MAX, "dock", &codes, &nCount);
  }
  if (nCount != kRows / 10) state.SkipWithError("the count is wrong");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// The first listing or count after the store is opened, with nothing of it in the page cache yet:
// the open (and the key's derivation) is outside the timing. range(1): 1 a count, 0 a listing.
// One iteration per process (the script starts one for each), so that the page cache grows into
// memory the process never had, as in a host that has just started.
void BM_FirstAfterOpen(benchmark::State& state) {
  const bool bCount = state.range(1) != 0;
  const Movrel::LogCodeMap codes = AllCodes();
  for (auto _ : state) {
    OpenStore store(state.range(0) != 0);
    if (store.get() == nullptr) return state.SkipWithError("the store does not open");
    const int64_t t0 = logdb_bench::NowNs();
    size_t nRows = 0;
    if (bCount) {
      int nCount = 0;
      store.get()->GetClientLogCount(1, INT64_MAX, nullptr, &codes, &nCount);
      nRows = static_cast<size_t>(nCount);
    } else {
      Movrel::ClientLogResultMap results;
      store.get()->QueryClientLog(1, INT64_MAX, nullptr, &codes, 0, 0, &results);
      nRows = results.size();
      for (auto& e : results) delete e.second;
    }
    state.SetIterationTime(static_cast<double>(logdb_bench::NowNs() - t0) / 1e9);
    if (nRows != static_cast<size_t>(kRows)) return state.SkipWithError("rows missed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// kWrites entries added to a new store, timed from the first add until the handler has written
// them all and closed the store (UninitLogDBHandler drains the queue).
void BM_SustainedWriting(benchmark::State& state) {
  const bool bKeyed = state.range(0) != 0;
  SetKey(bKeyed);
  for (auto _ : state) {
    logdb_bench::BenchDir dir;
    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    if (pHandler->OpenLogDB(dir.slash().c_str(), nullptr, 0) != 0) {
      Movrel::CLogHandlerInstance::UninitLogDBHandler();
      return state.SkipWithError("the store does not open");
    }
    const int64_t t0 = logdb_bench::NowNs();
    for (int i = 1; i <= kWrites; ++i) {
      const Movrel::ClientLogInfo e = logdb_bench::SampleEntry(i, 3);
      pHandler->AddClientLog(&e);
    }
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
    state.SetIterationTime(static_cast<double>(logdb_bench::NowNs() - t0) / 1e9);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWrites);
}

BENCHMARK(BM_ListAll)->ArgName("keyed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Count)->ArgName("keyed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CountKeyword)->ArgName("keyed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstAfterOpen)
    ->ArgNames({"keyed", "count"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_SustainedWriting)
    ->ArgName("keyed")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--make-stores") == 0) {
    g_dir = std::string(argv[2]) + "/";
    for (bool bKeyed : {true, false}) {
      if (!MakeStore(bKeyed)) {
        std::fprintf(stderr, "could not write the %s store in %s\n", StoreName(bKeyed), argv[2]);
        return 1;
      }
    }
    return 0;
  }
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s --make-stores DIR | %s DIR [benchmark flags]\n", argv[0], argv[0]);
    return 2;
  }
  g_dir = std::string(argv[1]) + "/";
  argv[1] = argv[0];  // the rest are Google Benchmark's flags
  ++argv;
  --argc;
  std::printf("engine: SQLite %s\n", sqlite3_libversion());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
