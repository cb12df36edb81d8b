// Shared pieces of the benchmarks: temporary stores, records, per-call latency samples, and the
// table of ratios printed at the end of a run.
#ifndef LOGDB_BENCH_BENCHSUPPORT_H
#define LOGDB_BENCH_BENCHSUPPORT_H

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "LogDB.h"
#include "tests/testing/TestSupport.h"

namespace logdb_bench {

// A directory of its own under $TMPDIR (default /tmp), removed at the end.
class BenchDir : public logdb_test::TempDir {
 public:
  std::string slash() const { return path() + "/"; }
};

// A typical entry: short texts, as a client writes them.
Movrel::ClientLogInfo SampleEntry(int64_t nTime, int nCode);

// The insert the client log table runs, as its text stands.
extern const char* const kInsertSql;
// Binds a record to kInsertSql's parameters as the table does.
void BindEntry(sqlite3_stmt* pStmt, const Movrel::ClientLogInfo& r);

// Opens a connection the way the library's opener does (WAL, synchronous=FULL) or with the rollback
// journal and synchronous=FULL; creates ClientLog when missing.
sqlite3* OpenRaw(const std::string& path, bool bWal);

// Waits until the store at path holds an entry with id nID, watching from a connection of its own
// (a WAL reader neither blocks the library's writer nor takes its connection).
void WaitForId(const std::string& path, long long nID);

// Median and 99th percentile of per-call times, in ns.
struct Latency {
  double dMedian = 0;
  double dP99 = 0;
};
Latency Percentiles(std::vector<int64_t>& samples);
inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The other process of the busy-store benchmark (logdb_bench --hold-write-lock PATH): holds the
// store's write lock until its standard input ends. Its exit code.
int HoldWriteLock(const char* szPath);

// Figures the benchmarks publish for the ratio table, by name.
void Publish(const std::string& name, double dValue);
std::map<std::string, double> Published();

}  // namespace logdb_bench

#endif  // LOGDB_BENCH_BENCHSUPPORT_H
