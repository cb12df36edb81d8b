// Growth: the insert near 1M rows against near 0 (the identifier subquery must stay logarithmic),
// the cost of a prune, and the memory one queued entry takes.
#include <malloc.h>

#include <algorithm>

#include "VMessageQueue.h"
#include "VRefPtr.h"
#include "VStr.h"
#include "bench/BenchSupport.h"

namespace logdb_bench {

namespace {

const int kInserts = 1000;

// A store of nRows rows, built in one transaction.
void Fill(const std::string& path, int nRows) {
  sqlite3* pDb = OpenRaw(path, true);
  sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* pStmt = nullptr;
  sqlite3_prepare_v2(pDb,
                     "INSERT INTO ClientLog VALUES(?1, 'operator1', ?1, 2, 'operate log', 3, 'start play', 'NVR-01', "
                     "'Lobby NVR', 2, 'nvr', 'NVR-01-CH02', 'Reception', 'preset 3')",
                     -1, &pStmt, nullptr);
  for (int i = 1; i <= nRows; ++i) {
    sqlite3_bind_int(pStmt, 1, i);
    sqlite3_step(pStmt);
    sqlite3_reset(pStmt);
  }
  sqlite3_finalize(pStmt);
  sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(pDb);
}

// Inserts through the library; time per round until all are written.
double InsertRoundMs(const BenchDir& dir, long long nFirstId) {
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  pHandler->OpenLogDB(dir.slash().c_str(), nullptr, 0);
  const int64_t t0 = NowNs();
  for (int i = 0; i < kInserts; ++i) {
    const Movrel::ClientLogInfo e = SampleEntry(nFirstId + i, 5);
    pHandler->AddClientLog(&e);
  }
  WaitForId(dir.path() + "/LogDB.db", nFirstId + kInserts - 1);
  const int64_t t1 = NowNs();
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
  return static_cast<double>(t1 - t0) / 1e6;
}

// The same inserts into an empty store and into one of 1M rows, taking turns.
void BM_InsertGrowth(benchmark::State& state) {
  for (auto _ : state) {
    BenchDir small, large;
    Fill(large.path() + "/LogDB.db", 1000000);
    std::vector<double> atZero, atMillion;
    long long nSmallNext = 1, nLargeNext = 1000001;
    for (int r = 0; r < 5; ++r) {
      atZero.push_back(InsertRoundMs(small, nSmallNext));
      nSmallNext += kInserts;
      atMillion.push_back(InsertRoundMs(large, nLargeNext));
      nLargeNext += kInserts;
    }
    std::sort(atZero.begin(), atZero.end());
    std::sort(atMillion.begin(), atMillion.end());
    state.counters["near0_ms"] = atZero[2];
    state.counters["near1M_ms"] = atMillion[2];
    Publish("growth.insert0.ms", atZero[2]);
    Publish("growth.insert1M.ms", atMillion[2]);
  }
}

// Prunes the oldest 1% of a 1M-row store.
void BM_PruneOnePercent(benchmark::State& state) {
  const int nRows = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    BenchDir dir;
    Fill(dir.path() + "/LogDB.db", nRows);
    Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
    pHandler->OpenLogDB(dir.slash().c_str(), nullptr, 0);
    state.ResumeTiming();
    pHandler->DeleteClientLog(nRows / 100);
    state.PauseTiming();
    Movrel::CLogHandlerInstance::UninitLogDBHandler();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * nRows / 100);
}

// Bytes the allocator has handed out, chunk overhead included.
long AllocatedBytes() { return static_cast<long>(mallinfo2().uordblks); }

// 100k entries waiting in a queue whose worker is not running, copied as AddClientLog copies them.
void BM_QueuedEntryMemory(benchmark::State& state) {
  const int kQueued = 100000;
  for (auto _ : state) {
    vorn::VMessageQueue queue(1, 1024);
    const Movrel::ClientLogInfo entry = SampleEntry(1, 3);
    const long nBefore = AllocatedBytes();
    for (int i = 0; i < kQueued; ++i) {
      vorn::VRefPtr<Movrel::ClientLogInfo> p(new Movrel::ClientLogInfo);
      vorn::VStr::strcpy_x(p->szNote, sizeof(p->szNote), entry.szNote);
      queue.PushMsg(p.get());
    }
    const long nAfter = AllocatedBytes();
    const double dPerEntry = static_cast<double>(nAfter - nBefore) / kQueued;
    state.counters["bytes_per_entry"] = dPerEntry;
    state.counters["sizeof_ClientLogInfo"] = static_cast<double>(sizeof(Movrel::ClientLogInfo));
    Publish("growth.queued.bytes", dPerEntry);
    Publish("growth.queued.sizeof", static_cast<double>(sizeof(Movrel::ClientLogInfo)));
  }
}

}  // namespace

BENCHMARK(BM_InsertGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PruneOnePercent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueuedEntryMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace logdb_bench
