// Sustained writing: N entries added, time until all are in the file, against raw SQLite running
// the same insert the same way (prepare, bind, step, finalise per row, autocommit) on a connection
// opened as the library opens it, and on one with the rollback journal. Each is timed until every
// entry is in the file and the store is closed (UninitLogDBHandler drains the queue; sqlite3_close
// ends the raw run), so that nothing watches the file while it is written. The contenders take
// turns, and each figure is the median of its rounds.
#include <algorithm>

#include "bench/BenchSupport.h"

namespace logdb_bench {

namespace {

const int kEntries = 3000;

double LogdbRoundMs() {
  BenchDir dir;
  Movrel::ILogDBHandler* pHandler = Movrel::CLogHandlerInstance::InitLogDBHandler();
  pHandler->OpenLogDB(dir.slash().c_str(), nullptr, 0);
  const int64_t t0 = NowNs();
  for (int i = 1; i <= kEntries; ++i) {
    const Movrel::ClientLogInfo e = SampleEntry(i, 3);
    pHandler->AddClientLog(&e);
  }
  Movrel::CLogHandlerInstance::UninitLogDBHandler();
  const int64_t t1 = NowNs();
  return static_cast<double>(t1 - t0) / 1e6;
}

double RawRoundMs(bool bWal) {
  BenchDir dir;
  sqlite3* pDb = OpenRaw(dir.path() + "/raw.db", bWal);
  const int64_t t0 = NowNs();
  for (int i = 1; i <= kEntries; ++i) {
    const Movrel::ClientLogInfo e = SampleEntry(i, 3);
    sqlite3_stmt* pStmt = nullptr;
    sqlite3_prepare_v2(pDb, kInsertSql, -1, &pStmt, nullptr);
    BindEntry(pStmt, e);
    sqlite3_step(pStmt);
    sqlite3_finalize(pStmt);
  }
  sqlite3_close(pDb);
  const int64_t t1 = NowNs();
  return static_cast<double>(t1 - t0) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_SustainedWriting(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> logdb, wal, rollback;
    for (int r = 0; r < 7; ++r) {
      logdb.push_back(LogdbRoundMs());
      wal.push_back(RawRoundMs(true));
      if (r < 3) rollback.push_back(RawRoundMs(false));
    }
    state.counters["logdb_ms"] = Median(logdb);
    state.counters["raw_wal_ms"] = Median(wal);
    state.counters["raw_rollback_ms"] = Median(rollback);
    Publish("write.logdb.ms", Median(logdb));
    Publish("write.wal.ms", Median(wal));
    Publish("write.rollback.ms", Median(rollback));
  }
}

}  // namespace

BENCHMARK(BM_SustainedWriting)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace logdb_bench
